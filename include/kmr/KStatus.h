#pragma once

#include <memory>
#include <vector>

#include <kmr/KExport.h>

namespace kmr {

/// A network adapter. Every field is NUL-terminated text.
struct AdapterInfo {
    char name[260];    ///< the system's name for it
    char mac[32];      ///< the hardware address, as in "02:00:5e:10:00:0a"
    char ip[32];       ///< its first IPv4 address
    char mask[32];     ///< the mask of that address
    char gateway[32];  ///< its first gateway
};

struct KStatusCounters;

/// Samples the load of this process and of the machine's network adapters. Any thread may call any
/// operation.
///
/// A rate is the average between the two latest samples of this object, whoever asked for them. A
/// counter without a value, such as a rate at its first sample, reads 0. The first sample opens the
/// system's counters and fixes the list of adapters, so do not take it while a library is loading.
/// Windows finds the counters of a process by the name of its executable: processes that share a
/// name all read those of the first.
class KMR_API KStatus {
public:
    static KStatus m_status;
    static KStatus* instance() { return &m_status; }

    KStatus();
    /// Copies share their counters.
    KStatus(const KStatus&) = default;
    KStatus& operator=(const KStatus&) = default;
    ~KStatus() = default;

    /// The processor time of the process since the previous call, in percent of one processor: two
    /// busy threads read about 200.
    int getCpuUsage();
    /// The memory that the process shares with no other. Returns 0.
    int getMemoryUsage(unsigned long long& bytes);
    /// The bytes that the process has read and written so far; either output may be null.
    /// Returns 0, or -1 when the system refuses.
    int getIOBytes(unsigned long long* bytesRead, unsigned long long* bytesWritten);
    /// The bytes available to the caller on the volume that holds the folder `path`, and its size.
    /// Returns 0, or -1 with the outputs untouched when one is null or the system cannot answer.
    int getDiskUsage(const char* path, unsigned long long* freeBytes,
                     unsigned long long* totalBytes);

    /// The traffic and the bandwidth of an adapter in bits per second, sampled at most once a
    /// second. Returns 0, or -1 with the outputs untouched when `index` names no adapter.
    int getNetState(int index, unsigned long long& sent, unsigned long long& received,
                    unsigned long long& bandwidth);
    /// Appends the adapters that the machine has now, in the system's order and without loopback.
    /// Returns 0, or the system's error code with nothing appended; having none is an error.
    int getAdapterInfo(std::vector<AdapterInfo>& adapters);
    /// Fills `buffer` with the hardware address of the first adapter, which takes 18 bytes, and
    /// zeros. Returns 0, or -2 for a null buffer or a `size` below 1. Returns -1 when there is no
    /// adapter or no room; the buffer then keeps its own text, trimmed and followed by zeros.
    int getSerialNum(char* buffer, int size);

private:
    std::shared_ptr<KStatusCounters> m_pCounters;
};

}  // namespace kmr

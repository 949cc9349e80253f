/*
 * Reports processor, memory, transfer, disk and network figures and describes the network
 * adapters. Processor, memory and network figures come from one set of counters, which the first
 * call that needs it creates and which is used under its mutex. Transferred bytes, disk space and
 * the adapter list are read afresh at each call, without that lock.
 */
#include <algorithm>
#include <optional>

#include <kmr/KStatus.h>
#include <kmr/KStr.h>

#include "base/Mutex.h"
#include "platform/Adapters.h"
#include "platform/Clock.h"
#include "platform/Load.h"

namespace kmr {
namespace {

constexpr std::uint32_t kNetworkPaceMs = 1000;
constexpr unsigned kBitsPerByte = 8;

AdapterInfo Describe(const platform::Adapter& adapter) {
    AdapterInfo info{};
    const auto& mac = adapter.hardwareAddress;
    KStr::strcpy_x(info.name, sizeof(info.name), adapter.name.c_str());
    KStr::sprintf_x(info.mac, sizeof(info.mac), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
                    mac[2], mac[3], mac[4], mac[5]);
    KStr::strcpy_x(info.ip, sizeof(info.ip), adapter.ip.c_str());
    KStr::strcpy_x(info.mask, sizeof(info.mask), adapter.mask.c_str());
    KStr::strcpy_x(info.gateway, sizeof(info.gateway), adapter.gateway.c_str());
    return info;
}

}  // namespace

struct KStatusCounters {
    // Not in the constructor: KStatus::m_status is built under the Windows loader lock, and both
    // the counters and the adapter query load libraries and may start threads and wait for them.
    platform::LoadCounters& Opened() KMR_REQUIRES(mutex) {
        if (!counters) {
            // The adapters are listed once, so an index given to getNetState keeps its meaning for
            // the life of the counters, and adapterCount fits what they were built with.
            const std::vector<platform::Adapter> adapters = platform::ListAdapters().adapters;
            counters.emplace(adapters);
            adapterCount = static_cast<int>(adapters.size());
        }
        return *counters;
    }

    Mutex mutex;  // guards the samples inside the counters too
    std::optional<platform::LoadCounters> counters KMR_GUARDED_BY(mutex);
    int adapterCount KMR_GUARDED_BY(mutex) = 0;
    std::uint32_t networkSampledAt KMR_GUARDED_BY(mutex) = 0;
};

KStatus::KStatus() : m_pCounters(std::make_shared<KStatusCounters>()) {}

int KStatus::getCpuUsage() {
    const Locked lock(m_pCounters->mutex);
    return m_pCounters->Opened().SampleProcessorPercent();
}

int KStatus::getMemoryUsage(unsigned long long& bytes) {
    const Locked lock(m_pCounters->mutex);
    bytes = m_pCounters->Opened().SamplePrivateBytes();
    return 0;
}

int KStatus::getIOBytes(unsigned long long* bytesRead, unsigned long long* bytesWritten) {
    const auto transferred = platform::ReadTransferredBytes();
    if (!transferred) return -1;
    if (bytesRead) *bytesRead = transferred->read;
    if (bytesWritten) *bytesWritten = transferred->written;
    return 0;
}

int KStatus::getDiskUsage(const char* path, unsigned long long* freeBytes,
                          unsigned long long* totalBytes) {
    if (!freeBytes || !totalBytes) return -1;
    const auto space = platform::ReadVolumeSpace(path ? path : ".");
    if (!space) return -1;
    *freeBytes = space->available;
    *totalBytes = space->total;
    return 0;
}

int KStatus::getNetState(int index, unsigned long long& sent, unsigned long long& received,
                         unsigned long long& bandwidth) {
    const Locked lock(m_pCounters->mutex);
    platform::LoadCounters& counters = m_pCounters->Opened();
    // Opened() fills adapterCount, so this check has to follow it. A bad index leaves the three
    // outputs untouched.
    if (index < 0 || index >= m_pCounters->adapterCount) return -1;

    // Unsigned, unlike TicksBetween(): more than 24.8 days may pass between two calls.
    const std::uint32_t now = platform::Tick();
    // The difference stays right when the tick wraps: from 0xFFFFFF00 to 0x400 it is 0x500, or
    // 1280 ms, which is over the pace and takes a new sample. Calls that come sooner get the rates
    // of the last sample.
    if (now - m_pCounters->networkSampledAt > kNetworkPaceMs) {
        counters.SampleNetwork();
        m_pCounters->networkSampledAt = now;
    }
    const platform::AdapterLoad load = counters.NetworkLoad(index);
    // The counters give bytes, but the bandwidth is already in bits, so 1000 bytes per second
    // become 8000 to be comparable with it.
    sent = load.bytesSentPerSecond * kBitsPerByte;
    received = load.bytesReceivedPerSecond * kBitsPerByte;
    bandwidth = load.bandwidthInBits;
    return 0;
}

int KStatus::getAdapterInfo(std::vector<AdapterInfo>& adapters) {
    const platform::AdapterList list = platform::ListAdapters();
    // Appends without clearing the vector, and hands over the adapters found even when the list
    // carries an error.
    for (const platform::Adapter& adapter : list.adapters) adapters.push_back(Describe(adapter));
    return list.error;
}

int KStatus::getSerialNum(char* buffer, int size) {
    if (!buffer || size < 1) return -2;

    std::vector<AdapterInfo> adapters;
    getAdapterInfo(adapters);
    const KStr mac = adapters.empty() ? "" : adapters.front().mac;
    // An address such as 00:1a:2b:3c:4d:5e has 17 characters, so with its terminator it needs a
    // size of at least 18.
    const bool found = !mac.empty() && mac.length() < size;

    // Without a usable address the caller's own text stays, trimmed, and the result is -1. The
    // text is taken out before the fill erases the buffer.
    const KStr text = found ? mac : KStr::trim(buffer, size);
    std::fill_n(buffer, size, '\0');
    KStr::strcpy_x(buffer, size, text.c_str());
    return found ? 0 : -1;
}

}  // namespace kmr

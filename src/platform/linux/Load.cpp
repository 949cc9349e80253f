#include "platform/Load.h"

#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace kmr::platform {
namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::uint64_t kBitsPerMegabit = 1'000'000;
constexpr std::uint64_t kBytesPerKilobyte = 1024;
// The columns of the kernel's table of network devices.
constexpr std::size_t kReceivedColumn = 0;
constexpr std::size_t kSentColumn = 8;

/// A file of procfs whose lines read "name: number number ...".
class ProcTable {
public:
    explicit ProcTable(const char* path) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            std::istringstream row(line);
            std::string name;
            std::getline(row >> std::ws, name, ':');
            m_rows[name].assign(std::istream_iterator<std::uint64_t>(row), {});
        }
    }

    std::optional<std::uint64_t> Find(const std::string& name, std::size_t column = 0) const {
        const auto row = m_rows.find(name);
        if (row == m_rows.end() || column >= row->second.size()) return std::nullopt;
        return row->second[column];
    }

private:
    std::map<std::string, std::vector<std::uint64_t>> m_rows;
};

/// How fast a running total grows.
class Rate {
public:
    /// The growth per second since the previous sample: 0 when either lacks a total, or when the
    /// total has started again.
    double Sample(std::optional<std::uint64_t> total) {
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> elapsed = now - std::exchange(m_sampledAt, now);
        const auto previous = std::exchange(m_total, total);
        if (!previous || !total || *total < *previous || elapsed.count() <= 0) return 0;
        return static_cast<double>(*total - *previous) / elapsed.count();
    }

private:
    std::optional<std::uint64_t> m_total;
    std::chrono::steady_clock::time_point m_sampledAt;
};

std::optional<std::uint64_t> ProcessorNanoseconds() {
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::nullopt;
    return used.tv_sec * kNanosecondsPerSecond + used.tv_nsec;
}

/// 0 for an adapter that does not know its speed, as most virtual ones do not.
std::uint64_t BandwidthInBits(const std::string& adapter) {
    std::int64_t megabits = 0;
    std::ifstream("/sys/class/net/" + adapter + "/speed") >> megabits;
    return std::max<std::int64_t>(megabits, 0) * kBitsPerMegabit;
}

struct AdapterCounters {
    std::string name;
    Rate sent{};
    Rate received{};
    AdapterLoad latest{};
};

}  // namespace

struct LoadCounters::State {
    const double processors = std::max(std::thread::hardware_concurrency(), 1U);
    Rate processorTime;
    std::vector<AdapterCounters> adapters;
};

LoadCounters::LoadCounters(const std::vector<Adapter>& adapters)
    : m_pState(std::make_unique<State>()) {
    for (const Adapter& adapter : adapters) m_pState->adapters.push_back({adapter.counterName});
}

LoadCounters::~LoadCounters() = default;

int LoadCounters::SampleProcessorPercent() {
    const double busy =
        m_pState->processorTime.Sample(ProcessorNanoseconds()) / kNanosecondsPerSecond;
    // The kernel books the time of other threads in steps, which may dwarf a short interval.
    return static_cast<int>(std::lround(std::min(busy, m_pState->processors) * 100));
}

std::uint64_t LoadCounters::SamplePrivateBytes() {
    const ProcTable status("/proc/self/status");
    return (status.Find("RssAnon").value_or(0) + status.Find("VmSwap").value_or(0)) *
           kBytesPerKilobyte;
}

void LoadCounters::SampleNetwork() {
    const ProcTable devices("/proc/thread-self/net/dev");
    for (auto& [name, sent, received, latest] : m_pState->adapters) {
        latest.bytesSentPerSecond = std::llround(sent.Sample(devices.Find(name, kSentColumn)));
        latest.bytesReceivedPerSecond =
            std::llround(received.Sample(devices.Find(name, kReceivedColumn)));
        latest.bandwidthInBits = BandwidthInBits(name);
    }
}

AdapterLoad LoadCounters::NetworkLoad(std::size_t index) const {
    return m_pState->adapters[index].latest;
}

std::optional<TransferredBytes> ReadTransferredBytes() {
    const ProcTable io("/proc/self/io");
    const auto read = io.Find("rchar");
    const auto written = io.Find("wchar");
    if (!read || !written) return std::nullopt;
    return TransferredBytes{*read, *written};
}

std::optional<VolumeSpace> ReadVolumeSpace(const char* folder) {
    struct statvfs volume {};
    if (statvfs(folder, &volume) != 0) return std::nullopt;
    const std::uint64_t blockSize = volume.f_frsize;
    return VolumeSpace{volume.f_bavail * blockSize, volume.f_blocks * blockSize};
}

}  // namespace kmr::platform

#include "platform/Load.h"

#include <windows.h>

#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>

#include <chrono>
#include <cmath>
#include <utility>

namespace kmr::platform {
namespace {

/// Counters that are sampled together. One that the system does not know is null.
class Query {
public:
    Query() {
        if (PdhOpenQueryA(nullptr, 0, &m_query) != ERROR_SUCCESS) m_query = nullptr;
    }
    ~Query() {
        if (m_query) PdhCloseQuery(m_query);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    PDH_HCOUNTER Add(std::string object, std::string instance, std::string name) {
        PDH_COUNTER_PATH_ELEMENTS_A elements{};
        elements.szObjectName = object.data();
        elements.szInstanceName = instance.data();
        elements.szCounterName = name.data();

        char path[PDH_MAX_COUNTER_PATH];
        DWORD size = sizeof(path);
        PDH_HCOUNTER counter = nullptr;
        // By its English name, since a translated Windows knows it under another.
        const bool added = PdhMakeCounterPathA(&elements, path, &size, 0) == ERROR_SUCCESS &&
                           PdhAddEnglishCounterA(m_query, path, 0, &counter) == ERROR_SUCCESS;
        return added ? counter : nullptr;
    }

    void Sample() { PdhCollectQueryData(m_query); }

private:
    PDH_HQUERY m_query = nullptr;
};

std::uint64_t ValueOf(PDH_HCOUNTER counter) {
    PDH_FMT_COUNTERVALUE value{};
    if (PdhGetFormattedCounterValue(counter, PDH_FMT_LARGE, nullptr, &value) != ERROR_SUCCESS)
        return 0;
    const bool valid =
        value.CStatus == PDH_CSTATUS_VALID_DATA || value.CStatus == PDH_CSTATUS_NEW_DATA;
    return valid ? value.largeValue : 0;
}

/// The processor time that this process has used, in units of 100 ns.
std::optional<std::uint64_t> ProcessorTime() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return std::nullopt;
    const auto count = [](const FILETIME& time) {
        return ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart;
    };
    return count(kernel) + count(user);
}

struct AdapterCounters {
    PDH_HCOUNTER sent;
    PDH_HCOUNTER received;
    PDH_HCOUNTER bandwidth;
};

}  // namespace

// The figures of the process are its own, not the Process counters: those name a process by the
// base name of its program, which another process may share.
struct LoadCounters::State {
    std::optional<std::uint64_t> processorTime;
    std::chrono::steady_clock::time_point sampledAt;
    Query network;
    std::vector<AdapterCounters> adapters;
};

LoadCounters::LoadCounters(const std::vector<Adapter>& adapters)
    : m_pState(std::make_unique<State>()) {
    Query& network = m_pState->network;
    for (const Adapter& adapter : adapters) {
        m_pState->adapters.push_back({
            network.Add("Network Interface", adapter.counterName, "Bytes Sent/sec"),
            network.Add("Network Interface", adapter.counterName, "Bytes Received/sec"),
            network.Add("NetWork Interface", adapter.counterName, "Current Bandwidth"),
        });
    }
}

LoadCounters::~LoadCounters() = default;

int LoadCounters::SampleProcessorPercent() {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = now - std::exchange(m_pState->sampledAt, now);
    const auto used = ProcessorTime();
    const auto previous = std::exchange(m_pState->processorTime, used);
    if (!previous || !used || *used < *previous || elapsed.count() <= 0) return 0;
    constexpr double kUnitsPerSecond = 1e7;
    const double busy = static_cast<double>(*used - *previous) / kUnitsPerSecond / elapsed.count();
    return static_cast<int>(std::lround(busy * 100));
}

std::uint64_t LoadCounters::SamplePrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    const bool read = GetProcessMemoryInfo(GetCurrentProcess(),
                                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                           sizeof(counters));
    return read ? counters.PrivateUsage : 0;
}

void LoadCounters::SampleNetwork() {
    m_pState->network.Sample();
}

AdapterLoad LoadCounters::NetworkLoad(std::size_t index) const {
    const AdapterCounters& counters = m_pState->adapters[index];
    return {ValueOf(counters.sent), ValueOf(counters.received), ValueOf(counters.bandwidth)};
}

std::optional<TransferredBytes> ReadTransferredBytes() {
    IO_COUNTERS counters{};
    if (!GetProcessIoCounters(GetCurrentProcess(), &counters)) return std::nullopt;
    return TransferredBytes{counters.ReadTransferCount, counters.WriteTransferCount};
}

std::optional<VolumeSpace> ReadVolumeSpace(const char* folder) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExA(folder, &available, &total, nullptr)) return std::nullopt;
    return VolumeSpace{available.QuadPart, total.QuadPart};
}

}  // namespace kmr::platform

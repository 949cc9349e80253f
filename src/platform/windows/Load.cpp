#include "platform/Load.h"

#include <windows.h>

#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>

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
    // Without the flag a percentage stops at 100, however many processors are busy.
    constexpr DWORD kFormat = PDH_FMT_LARGE | PDH_FMT_NOCAP100;
    PDH_FMT_COUNTERVALUE value{};
    if (PdhGetFormattedCounterValue(counter, kFormat, nullptr, &value) != ERROR_SUCCESS) return 0;
    const bool valid =
        value.CStatus == PDH_CSTATUS_VALID_DATA || value.CStatus == PDH_CSTATUS_NEW_DATA;
    return valid ? value.largeValue : 0;
}

std::string ProcessInstanceName() {
    char module[MAX_PATH];
    const std::string name(
        module, GetModuleBaseNameA(GetCurrentProcess(), nullptr, module, sizeof(module)));
    return name.substr(0, name.rfind('.'));
}

struct AdapterCounters {
    PDH_HCOUNTER sent;
    PDH_HCOUNTER received;
    PDH_HCOUNTER bandwidth;
};

}  // namespace

struct LoadCounters::State {
    Query processor;
    Query memory;
    Query network;
    PDH_HCOUNTER processorTime = nullptr;
    PDH_HCOUNTER privateBytes = nullptr;
    std::vector<AdapterCounters> adapters;
};

LoadCounters::LoadCounters(const std::vector<Adapter>& adapters)
    : m_pState(std::make_unique<State>()) {
    const std::string process = ProcessInstanceName();
    m_pState->processorTime = m_pState->processor.Add("Process", process, "% Processor Time");
    m_pState->privateBytes = m_pState->memory.Add("Process", process, "Private Bytes");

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
    m_pState->processor.Sample();
    return static_cast<int>(ValueOf(m_pState->processorTime));
}

std::uint64_t LoadCounters::SamplePrivateBytes() {
    m_pState->memory.Sample();
    return ValueOf(m_pState->privateBytes);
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

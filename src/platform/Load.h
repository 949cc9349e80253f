#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Adapters.h"

namespace kmr::platform {

struct AdapterLoad {
    std::uint64_t bytesSentPerSecond = 0;
    std::uint64_t bytesReceivedPerSecond = 0;
    std::uint64_t bandwidthInBits = 0;
};

/// The load counters of this process and of some adapters, for one thread at a time. A rate covers
/// the time between its two latest samples, and a counter without a value reads 0.
class LoadCounters {
public:
    explicit LoadCounters(const std::vector<Adapter>& adapters);
    ~LoadCounters();

    /// In percent of one processor.
    int SampleProcessorPercent();
    std::uint64_t SamplePrivateBytes();

    /// Samples all the adapters at once.
    void SampleNetwork();
    /// The latest sample of the adapter that the constructor was given at `index`.
    AdapterLoad NetworkLoad(std::size_t index) const;

private:
    struct State;
    std::unique_ptr<State> m_pState;
};

struct TransferredBytes {
    std::uint64_t read;
    std::uint64_t written;
};

/// What this process has read and written since it started.
std::optional<TransferredBytes> ReadTransferredBytes();

struct VolumeSpace {
    std::uint64_t available;
    std::uint64_t total;
};

/// The bytes of the volume that holds a folder. Unlike std::filesystem::space(), it takes the path
/// in the system's code page.
std::optional<VolumeSpace> ReadVolumeSpace(const char* folder);

}  // namespace kmr::platform

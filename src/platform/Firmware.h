#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kmr::platform {

/// The header of a firmware table ends with the number of bytes that follow it: 32 bits, the low
/// byte first.
inline constexpr std::size_t kFirmwareHeaderSize = 8;
inline constexpr std::size_t kFirmwareLengthOffset = 4;

/// Whether the system's call for the table could be reached.
enum class FirmwareService { kFound, kNoLibrary, kNoFunction };

struct FirmwareTable {
    FirmwareService service = FirmwareService::kFound;
    /// The header and the SMBIOS structures, unchecked. Empty when the system gives none.
    std::vector<std::uint8_t> bytes{};
};

FirmwareTable ReadFirmwareTable();

}  // namespace kmr::platform

#include "platform/Firmware.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace kmr::platform {
namespace {

constexpr DWORD kRawSmbiosProvider = 0x52534D42;  // 'RSMB'

using GetTable = decltype(&GetSystemFirmwareTable);

std::vector<std::uint8_t> Fetch(GetTable getTable) {
    const UINT size = getTable(kRawSmbiosProvider, 0, nullptr, 0);
    std::vector<std::uint8_t> bytes(size);
    if (size == 0 || getTable(kRawSmbiosProvider, 0, bytes.data(), size) == 0) return {};
    return bytes;
}

}  // namespace

FirmwareTable ReadFirmwareTable() {
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)> library(
        LoadLibraryA("kernel32.dll"), FreeLibrary);
    if (!library) return {FirmwareService::kNoLibrary};

    // By way of the one function type that converts to any other without a warning.
    const auto function =
        reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "GetSystemFirmwareTable"));
    if (!function) return {FirmwareService::kNoFunction};
    return {FirmwareService::kFound, Fetch(reinterpret_cast<GetTable>(function))};
}

}  // namespace kmr::platform

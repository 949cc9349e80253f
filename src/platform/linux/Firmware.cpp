#include "platform/Firmware.h"

#include <endian.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace kmr::platform {

FirmwareTable ReadFirmwareTable() {
    std::ostringstream content;
    content << std::ifstream("/sys/firmware/dmi/tables/DMI", std::ios::binary).rdbuf();
    const std::string structures = content.str();
    if (structures.empty()) return {};

    FirmwareTable table;
    table.bytes.resize(kFirmwareHeaderSize);
    const std::uint32_t length = htole32(static_cast<std::uint32_t>(structures.size()));
    std::memcpy(&table.bytes[kFirmwareLengthOffset], &length, sizeof(length));
    table.bytes.insert(table.bytes.end(), structures.begin(), structures.end());
    return table;
}

}  // namespace kmr::platform

// The table as a whole: fetching it, walking it, and the strings of its structures.

#include <algorithm>
#include <cstring>
#include <limits>

#include <kmr/KDMI.h>

#include "platform/Firmware.h"
#include "status/Dmi.h"

namespace kmr {
namespace {

constexpr int kBytesPerDumpLine = 16;
constexpr char kBadIndex[] = "<BAD INDEX>";

constexpr struct {
    int code;
    const char* text;
} kErrorTexts[] = {
    {kDmiNoSuchField, "Invalid parameters"},     {kDmiTooShort, "Wrong DMI structures length"},
    {kDmiUuidAbsent, "System uuid not present"}, {kDmiUuidUnset, "System uuid not setable"},
    {kDmiNoLibrary, "Load Library Failed"},      {kDmiNoFunction, "Get Proc Address Failed"},
};

bool HasRightLength(const std::vector<std::uint8_t>& raw) {
    using platform::kFirmwareHeaderSize;
    return raw.size() >= kFirmwareHeaderSize &&
           ReadLittleEndian(&raw[platform::kFirmwareLengthOffset], sizeof(std::uint32_t)) ==
               raw.size() - kFirmwareHeaderSize;
}

/// The structure at `start`, or null when its formatted area is impossible or crosses `end`.
KDmiHeader* StructureAt(std::uint8_t* start, const std::uint8_t* end) {
    const std::size_t room = end - start;
    if (room < sizeof(KDmiHeader)) return nullptr;
    auto* structure = reinterpret_cast<KDmiHeader*>(start);
    const bool fits = structure->length >= sizeof(KDmiHeader) && structure->length <= room;
    return fits ? structure : nullptr;
}

std::uint8_t* StringsOf(KDmiHeader* structure) {
    return reinterpret_cast<std::uint8_t*>(structure) + structure->length;
}

KDmiHeader* NextStructure(KDmiHeader* structure, std::uint8_t* end) {
    constexpr int kClosingNuls = 2;
    if (structure->type == kDmiEndOfTable) return nullptr;
    std::uint8_t* closing = std::search_n(StringsOf(structure), end, kClosingNuls, 0);
    return closing == end ? nullptr : StructureAt(closing + kClosingNuls, end);
}

bool IsUnprintable(std::uint8_t byte) {
    return byte < ' ' || byte > '~';
}

void AppendHexLines(KStr& text, const char* indent, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        const bool first = i % kBytesPerDumpLine == 0;
        const bool last = (i + 1) % kBytesPerDumpLine == 0 || i + 1 == size;
        text.appendfmt("%s%02X%s", first ? indent : " ", bytes[i], last ? "\n" : "");
    }
}

}  // namespace

int KDMI::getDmiInfo(DMIType type, DmiSubType field, KStr& text) {
    if (init() != 0) {
        getLastError(text);
        return 1;
    }
    text = "";
    return getString(type, field, text);
}

void KDMI::getLastError(KStr& text) const {
    if (m_nLastError == kDmiNoError) return;
    for (const auto& error : kErrorTexts) {
        if (error.code != m_nLastError) continue;
        text = error.text;
        return;
    }
    text.assignfmt("Unknown error %d", m_nLastError);
}

int KDMI::init() {
    if (m_bLoaded) return 0;
    const auto [service, raw] = platform::ReadFirmwareTable();
    if (service != platform::FirmwareService::kFound) {
        const bool noLibrary = service == platform::FirmwareService::kNoLibrary;
        m_nLastError = noLibrary ? kDmiNoLibrary : kDmiNoFunction;
        return 1;
    }
    AdoptTable(raw);
    return 0;
}

void KDMI::AdoptTable(const std::vector<std::uint8_t>& raw) {
    // Not a byte larger than needed, so that a sanitizer sees any read beyond it.
    const std::size_t size = HasRightLength(raw) ? raw.size() - platform::kFirmwareHeaderSize : 0;
    m_table = std::vector<std::uint8_t>(size + 1);
    std::copy(raw.end() - size, raw.end(), m_table.begin());
    m_bLoaded = true;
}

int KDMI::getString(DMIType type, DmiSubType field, KStr& text) {
    if (!m_bLoaded) return 0;
    std::uint8_t* const end = &m_table.back();
    for (KDmiHeader* structure = StructureAt(m_table.data(), end); structure;
         structure = NextStructure(structure, end)) {
        if (structure->type == type && dmiDecode(structure, type, field, text)) break;
    }
    return 0;
}

const char* KDMI::dmiString(KDmiHeader* structure, std::uint8_t number) {
    if (number == 0) return "Not Specified";
    std::uint8_t* const end = &m_table.back();
    for (std::uint8_t* start = StringsOf(structure); start < end && *start != 0;) {
        std::uint8_t* const nul = std::find(start, end, 0);
        if (--number == 0) {
            std::replace_if(start, nul, IsUnprintable, std::uint8_t{'.'});
            return reinterpret_cast<const char*>(start);
        }
        start = nul + 1;
    }
    return kBadIndex;
}

void KDMI::DmiDump(KStr& text, KDmiHeader* structure) {
    text += "\tHeader and Data:\n";
    AppendHexLines(text, "", structure, structure->length);
    for (int number = 1; number <= std::numeric_limits<std::uint8_t>::max(); ++number) {
        const char* string = dmiString(structure, static_cast<std::uint8_t>(number));
        if (string == kBadIndex) return;
        AppendHexLines(text, "\t\t", string, std::strlen(string) + 1);
        text.appendfmt("\t\t\"%s\"\n", string);
    }
}

}  // namespace kmr

// Which fields the structures have, where their values lie and how they are written.

#include <algorithm>
#include <iterator>
#include <variant>

#include <kmr/KDMI.h>

#include "status/Dmi.h"

namespace kmr {
namespace {

constexpr DMIType kInactive = 126;
constexpr DMIType kFirstOemType = 128;
constexpr int kUuidSize = 16;

/// The shortest valid structure of each type whose layout is known.
constexpr int kMinLengths[] = {
    18, 8, 8,  9,  26, 15, 12, 15, 9,  12,  // types 0 to 9
    0,  5, 5,  22, 5,  20, 15, 21, 23, 15,  // 10 to 19
    19, 7, 16, 13, 5,  9,  20, 12, 20, 20,  // 20 to 29
    6,  0, 11, 31, 11, 11, 16, 7,  16, 16,  // 30 to 39
};
constexpr int kKnownTypes = static_cast<int>(std::size(kMinLengths));
constexpr int kBeyondAnyLength = 256;
/// From this length on a battery has the fields of the Smart Battery Data standard.
constexpr int kSmartBatteryLength = 26;
/// From this length on an IPMI device describes its interrupt.
constexpr int kIpmiInterruptLength = 18;

/// Field numbers below 64, one bit for each.
using FieldSet = std::uint64_t;
constexpr FieldSet kAnyField = ~FieldSet{0};

template <class... Numbers>
constexpr FieldSet Fields(Numbers... numbers) {
    return ((FieldSet{1} << numbers) | ...);
}

bool Contains(FieldSet set, DmiSubType field) {
    return set == kAnyField || (field >= 0 && field < 64 && (set & Fields(field)) != 0);
}

/// Where a value lies in its structure.
struct Place {
    int size;
    int offset = 0;  // 0: the number of the field
    int shift = 0;
    unsigned mask = ~0U;
};

constexpr Place kByte{1};
constexpr Place kWord{2};
constexpr Place kDword{4};
constexpr Place kQword{8};
constexpr Place kUuid{kUuidSize};

constexpr Place At(int offset, Place place) {
    return {place.size, offset};
}

constexpr Place BitsAt(int offset, int first, int count = 1) {
    return {1, offset, first, (1U << count) - 1};
}

constexpr char kDecimal[] = "%u";
constexpr char kHexWord[] = "0x%04X";
constexpr char kHexDword[] = "0x%08X";

/// The texts of a single bit.
struct Flag {
    const char* set;
    const char* clear;
};

constexpr Flag kEnabled{"Enabled", "Disabled"};

void PowerOfTwo(KStr& text, unsigned exponent) {
    text.assignfmt("%u", 1U << exponent);
}

void SignedWord(KStr& text, unsigned value) {
    text.assignfmt("%d", static_cast<std::int16_t>(value));
}

/// The address of the first or last `Byte` of a kilobyte; it may not fit 32 bits.
template <unsigned Byte>
void Address(KStr& text, unsigned kilobyte) {
    text.assignfmt("0x%08X%03X", kilobyte >> 2, ((kilobyte & 3) << 10) + Byte);
}

void PackedDate(KStr& text, unsigned value) {
    text.assignfmt("%u-%02u-%02u", 1980 + (value >> 9), value >> 5 & 0x0F, value & 0x1F);
}

void PackedVersion(KStr& text, unsigned value) {
    text.assignfmt("%u.%u", value >> 4, value & 0x0F);
}

}  // namespace

/// Decodes one field of one structure, and leaves the outcome in the last error.
class KDMI::FieldDecoder {
public:
    FieldDecoder(KDMI& dmi, KDmiHeader* structure, KStr& text)
        : m_dmi(dmi), m_pStructure(structure), m_text(text) {}

    void Decode(DmiSubType field);

private:
    using Self = FieldDecoder;
    using Formatter = void (*)(KStr& text, unsigned value);
    using Routine = void (Self::*)();
    using Condition = bool (Self::*)() const;

    struct Row {
        DMIType type;
        FieldSet fields;
        Place place;
        /// A printf format, texts or a function for the value, or a routine that needs more.
        std::variant<const char*, Flag, Formatter, Routine> format;
        Condition hasText = nullptr;
        /// The length needed, where that is more than holding the value.
        int minLength = 0;
    };
    static const Row kRows[];

    static const Row* FindRow(DMIType type, DmiSubType field);
    void Apply(const Row& row, DmiSubType field);
    void Write(const char* format) { m_text.assignfmt(format, m_nValue); }
    void Write(Flag flag) { m_text = m_nValue ? flag.set : flag.clear; }
    void Write(Formatter formatter) { formatter(m_text, m_nValue); }
    void Write(Routine routine) { (this->*routine)(); }
    void Fail(DmiError error) { m_dmi.m_nLastError = error; }

    const std::uint8_t* Bytes() const { return reinterpret_cast<std::uint8_t*>(m_pStructure); }
    /// Up to four bytes; 0 when they lie beyond the structure.
    unsigned Read(int offset, int size = 1) const {
        return offset + size <= m_pStructure->length ? ReadLittleEndian(Bytes() + offset, size) : 0;
    }
    const char* StringNumber(unsigned number) {
        return m_dmi.dmiString(m_pStructure, static_cast<std::uint8_t>(number));
    }

    template <unsigned Value>
    bool Unless() const {
        return m_nValue != Value;
    }
    template <int Offset, unsigned Value>
    bool IfByteIs() const {
        return Read(Offset) == Value;
    }
    bool IsSmartBattery() const { return m_pStructure->length >= kSmartBatteryLength; }
    bool UnlessSmartFieldHolds() const { return m_nValue != 0 || !IsSmartBattery(); }
    bool IfInterruptIsDescribed() const { return (Read(16) & 0x08) != 0; }

    void String() { m_text = StringNumber(m_nValue); }
    void Uuid() { m_dmi.DmiSystemUuid(m_text, Bytes() + m_nOffset); }
    void OemStrings() { ListStrings("String"); }
    void Options() { ListStrings("Option"); }
    void ListStrings(const char* label);
    void Languages();
    void LogHeaderLength();
    void RangeSize() { DmiMappedAddressSize(m_text, Read(8, 4) - Read(4, 4) + 1); }
    void Capacity() { DmiBatteryCapacity(m_text, m_nValue, IsSmartBattery() ? Read(21) : 1); }
    void ErrorAddress64();
    void IpmiStorageAddress();

    KDMI& m_dmi;
    KDmiHeader* m_pStructure;
    KStr& m_text;
    int m_nOffset = 0;
    unsigned m_nValue = 0;  // of a wider field, the low 32 bits
};

const KDMI::FieldDecoder::Row KDMI::FieldDecoder::kRows[] = {
    // BIOS, system, base board, chassis, processor
    {0, Fields(4, 5, 8), kByte, &Self::String},
    {0, Fields(6), kWord, kHexWord},
    {1, Fields(4, 5, 6, 7), kByte, &Self::String},
    {1, Fields(8), kUuid, &Self::Uuid, nullptr, 25},
    {1, Fields(25, 26), kByte, &Self::String, nullptr, kBeyondAnyLength},
    {2, Fields(4, 5, 6, 7), kByte, &Self::String},
    {3, Fields(4, 6, 7, 8), kByte, &Self::String},
    {4, Fields(4, 7, 16), kByte, &Self::String},
    {4, Fields(32, 33, 34), kByte, &Self::String, nullptr, 35},
    // Memory controller, memory module, cache, port connector, system slot
    {5, Fields(6, 7), kByte, DmiMemoryControllerInterleave},
    {5, Fields(8), BitsAt(8, 0, 5), PowerOfTwo},
    {6, Fields(4), kByte, &Self::String},
    {7, Fields(4), kByte, &Self::String},
    {8, Fields(4, 6), kByte, &Self::String},
    {9, Fields(4), kByte, &Self::String},
    // OEM strings, configuration options, BIOS languages, group associations
    {11, kAnyField, At(4, kByte), &Self::OemStrings},
    {12, kAnyField, At(4, kByte), &Self::Options},
    {13, Fields(4), kByte, &Self::Languages},
    {13, Fields(21), kByte, &Self::String},
    {14, Fields(4), kByte, &Self::String},
    // System event log
    {15, Fields(6, 8), kWord, kHexWord},
    {15, Fields(7), At(8, kWord), &Self::LogHeaderLength},
    {15, Fields(12), kDword, kHexDword},
    {15, Fields(21), kByte, kDecimal},
    // Memory array, memory device, 32-bit memory error
    {16, Fields(11), kWord, DmiMemoryArrayErrorHandle},
    {16, Fields(13), kWord, kDecimal},
    {17, Fields(4), kWord, kHexWord},
    {17, Fields(6), kWord, DmiMemoryArrayErrorHandle},
    {17, Fields(8, 10), kWord, DmiMemoryDeviceWidth},
    {17, Fields(16, 17), kByte, &Self::String},
    {17, Fields(23, 24, 25, 26), kByte, &Self::String, nullptr, 27},
    {18, Fields(11, 15, 19), kDword, Dmi32bitMemoryErrorAddress},
    // Mapped addresses of a memory array and of a memory device
    {19, Fields(4), kDword, Address<0>},
    {19, Fields(8), kDword, Address<0x3FF>},
    {19, Fields(9), At(4, kQword), &Self::RangeSize},
    {19, Fields(12), kWord, kHexWord},
    {19, Fields(15), kByte, kDecimal},
    {20, Fields(4), kDword, Address<0>},
    {20, Fields(8), kDword, Address<0x3FF>},
    {20, Fields(9), At(4, kQword), &Self::RangeSize},
    {20, Fields(12, 14), kWord, kHexWord},
    // Pointing device, portable battery
    {21, Fields(6), kByte, kDecimal},
    {22, Fields(4, 5, 8, 14), kByte, &Self::String},
    {22, Fields(6, 7), kByte, &Self::String, &Self::UnlessSmartFieldHolds},
    {22, Fields(10), kWord, &Self::Capacity},
    {22, Fields(12), kWord, DmiBatteryVoltage},
    {22, Fields(16), kWord, "%04X\n", &Self::IfByteIs<7, 0>, kSmartBatteryLength},
    {22, Fields(18), kWord, PackedDate, &Self::IfByteIs<6, 0>, kSmartBatteryLength},
    {22, Fields(20), kByte, &Self::String, &Self::IfByteIs<9, 2>, kSmartBatteryLength},
    {22, Fields(22), kDword, kHexDword},
    // System reset, hardware security
    {23, Fields(4), BitsAt(4, 0), kEnabled},
    {23, Fields(5, 7), kWord, DmiSystemResetCount},
    {23, Fields(9, 11), kWord, DmiSystemResetTimer},
    {23, Fields(12), BitsAt(4, 5), Flag{"Present", "Not Present"}},
    {23, Fields(13), BitsAt(4, 1, 2), DmiSystemResetBootOption},
    {23, Fields(14), BitsAt(4, 3, 2), DmiSystemResetBootOption},
    {24, Fields(4), BitsAt(4, 6, 2), DmiHardwareSecurityStatus},
    {24, Fields(5), BitsAt(4, 4, 2), DmiHardwareSecurityStatus},
    {24, Fields(6), BitsAt(4, 2, 2), DmiHardwareSecurityStatus},
    {24, Fields(7), BitsAt(4, 0, 2), DmiHardwareSecurityStatus},
    // Voltage probe, cooling device, temperature probe, current probe
    {26, Fields(4), kByte, &Self::String},
    {26, Fields(6, 8, 12, 20), kWord, DmiVoltageProbeValue},
    {27, Fields(4), kWord, kHexWord},
    {27, Fields(7), kByte, kDecimal, &Self::Unless<0>},
    {27, Fields(8), kDword, kHexDword},
    {28, Fields(4), kByte, &Self::String},
    {28, Fields(6, 8, 12, 20), kWord, DmiTemperatureProbeValue},
    {28, Fields(16), kDword, kHexDword},
    {29, Fields(4), kByte, &Self::String},
    {29, Fields(6, 8, 12, 20), kWord, DmiCurrentProbeValue},
    // Remote access, boot information, 64-bit memory error
    {30, Fields(4), kByte, &Self::String},
    {30, Fields(5), BitsAt(5, 0), kEnabled},
    {30, Fields(6), BitsAt(5, 1), kEnabled},
    {32, Fields(10), kByte, DmiSystemBootStatus},
    {33, Fields(11, 19), kQword, &Self::ErrorAddress64},
    {33, Fields(27), kDword, Dmi32bitMemoryErrorAddress},
    // Management device, its component and its thresholds, memory channel
    {34, Fields(4), kByte, &Self::String},
    {35, Fields(4), kByte, &Self::String},
    {35, Fields(5, 7), kWord, kHexWord},
    {35, Fields(9), kWord, kHexWord, &Self::Unless<0xFFFF>},
    {36, Fields(4, 6, 8, 10, 12, 14), kWord, SignedWord, &Self::Unless<0x8000>},
    {37, Fields(4), kByte, DmiMemoryChannelType},
    {37, Fields(5, 6), kByte, kDecimal},
    // IPMI device
    {38, Fields(4), kByte, DmiIpmiInterfaceType},
    {38, Fields(5), kByte, PackedVersion},
    {38, Fields(6), BitsAt(6, 1, 7), "0x%02x"},
    {38, Fields(7), kByte, &Self::IpmiStorageAddress},
    {38, Fields(17), kByte, "%x", &Self::Unless<0>},
    {38, Fields(18), BitsAt(16, 1), Flag{"Active High", "Active Low"},
     &Self::IfInterruptIsDescribed, kIpmiInterruptLength},
    {38, Fields(19), BitsAt(16, 0), Flag{"Level", "Edge"}, &Self::IfInterruptIsDescribed,
     kIpmiInterruptLength},
    // Power supply
    {39, Fields(4), kByte, kDecimal},
    {39, Fields(5, 6, 7, 8, 9, 10, 11), kByte, &Self::String},
    {39, Fields(16, 18, 20), kWord, kHexWord, &Self::Unless<0xFFFF>, 22},
    {39, Fields(21), BitsAt(14, 2), Flag{"No", "Yes"}},
    {39, Fields(22), BitsAt(14, 0), Flag{"Yes", "No"}},
};

void KDMI::FieldDecoder::Decode(DmiSubType field) {
    const DMIType type = m_pStructure->type;
    if (type == kInactive || type == kDmiEndOfTable) {
        m_text = type == kInactive ? "Inactive" : "End Of Table";
    } else if (type >= kKnownTypes) {
        m_text = type < kFirstOemType ? "Unknown" : "OEM-specific";
        m_dmi.DmiDump(m_text, m_pStructure);
    } else if (m_pStructure->length < kMinLengths[type]) {
        Fail(kDmiTooShort);
    } else if (const Row* row = FindRow(type, field)) {
        Apply(*row, field);
    } else {
        Fail(kDmiNoSuchField);
    }
}

const KDMI::FieldDecoder::Row* KDMI::FieldDecoder::FindRow(DMIType type, DmiSubType field) {
    for (const Row& row : kRows) {
        if (row.type == type && Contains(row.fields, field)) return &row;
    }
    return nullptr;
}

void KDMI::FieldDecoder::Apply(const Row& row, DmiSubType field) {
    const Place& place = row.place;
    m_nOffset = place.offset != 0 ? place.offset : field;
    if (m_pStructure->length < std::max(row.minLength, m_nOffset + place.size)) {
        return Fail(kDmiTooShort);
    }
    m_nValue = Read(m_nOffset, std::min(place.size, kDword.size)) >> place.shift & place.mask;
    if (row.hasText && !(this->*row.hasText)()) return Fail(kDmiNoSuchField);
    std::visit([this](auto format) { this->Write(format); }, row.format);
}

void KDMI::FieldDecoder::ListStrings(const char* label) {
    m_text = "";
    for (unsigned i = 1; i <= m_nValue; ++i) {
        m_text.appendfmt("%s %u: %s\n", label, i, StringNumber(i));
    }
}

void KDMI::FieldDecoder::Languages() {
    m_text.assignfmt("Installable Languages: %u\n", m_nValue);
    for (unsigned i = 1; i <= m_nValue; ++i) m_text.appendfmt("\t%s\n", StringNumber(i));
}

void KDMI::FieldDecoder::LogHeaderLength() {
    m_nValue -= Read(6, 2);
    m_text = "";
    if (m_nValue != 0) Write(kDecimal);
}

void KDMI::FieldDecoder::ErrorAddress64() {
    const unsigned long long high = Read(m_nOffset + kDword.size, kDword.size);
    Dmi64bitMemoryErrorAddress(m_text, high << 32 | m_nValue);
}

void KDMI::FieldDecoder::IpmiStorageAddress() {
    constexpr unsigned kNoStorage = 0xFF;
    if (m_nValue != kNoStorage) return Write(kDecimal);
    if (m_pStructure->length < kIpmiInterruptLength) return Fail(kDmiTooShort);
    if (Read(17) == 0) return Fail(kDmiNoSuchField);
    Write("%x");
}

int KDMI::dmiDecode(KDmiHeader* structure, DMIType type, DmiSubType field, KStr& text) {
    m_nLastError = structure->type == type ? kDmiNoError : kDmiOtherType;
    if (m_nLastError == kDmiNoError) FieldDecoder(*this, structure, text).Decode(field);
    return m_nLastError == kDmiNoError;
}

void KDMI::DmiSystemUuid(KStr& text, const std::uint8_t* bytes) {
    if (std::count(bytes, bytes + kUuidSize, 0xFF) == kUuidSize) {
        m_nLastError = kDmiUuidAbsent;
    } else if (std::count(bytes, bytes + kUuidSize, 0x00) == kUuidSize) {
        m_nLastError = kDmiUuidUnset;
    } else {
        text = "";
        for (const int groupSize : {4, 2, 2, 2, 6}) {
            if (!text.empty()) text += "-";
            for (int i = 0; i < groupSize; ++i) text.appendfmt("%02X", *bytes++);
        }
    }
}

}  // namespace kmr

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include <kmr/KDMI.h>

#include "platform/Firmware.h"
#include "status/Dmi.h"

namespace kmr::test {
namespace {

using namespace std::string_literals;

// What Ask() gives in place of a text.
const std::string kNoText = "!Invalid parameters";
const std::string kTooShort = "!Wrong DMI structures length";

/// Bytes to store in a structure, the low one first.
struct Stored {
    int offset;
    std::uint64_t value;
    int size = 1;
};

std::string Structure(int type, int length, const std::vector<Stored>& values = {},
                      const std::string& strings = "one\0two\0"s) {
    std::string bytes(length, '\0');
    bytes[0] = static_cast<char>(type);
    bytes[1] = static_cast<char>(length);
    for (const auto& [offset, value, size] : values) {
        for (int i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<char>(value >> 8 * i);
    }
    return bytes + strings + std::string(strings.empty() ? 2 : 1, '\0');
}

std::vector<std::uint8_t> WithHeader(const std::string& structures) {
    std::vector<std::uint8_t> raw(8);
    for (int i = 0; i < 4; ++i) raw[4 + i] = static_cast<std::uint8_t>(structures.size() >> 8 * i);
    for (const char byte : structures) raw.push_back(byte);
    return raw;
}

/// The text of a field, followed by '!' and the last error when there is one.
std::string Ask(KDMI& dmi, int type, int field) {
    KStr text = "stale";
    EXPECT_EQ(dmi.getDmiInfo(type, field, text), 0);
    KStr error;
    dmi.getLastError(error);
    return text.c_str() + (error.empty() ? "" : "!"s + error.c_str());
}

std::string Ask(const std::string& structures, int type, int field) {
    KDMI dmi;
    KDMIAccess::SetTable(dmi, WithHeader(structures));
    return Ask(dmi, type, field);
}

/// A structure whose every byte holds its own offset, so that a text shows where it was read.
/// String n reads "s<n>".
std::string Numbered(int type, int length) {
    std::vector<Stored> values;
    for (int i = 4; i < length; ++i) values.push_back({i, static_cast<std::uint64_t>(i)});
    std::string strings;
    for (int i = 1; i <= 34; ++i) strings += "s" + std::to_string(i) + '\0';
    return Structure(type, length, values, strings);
}

constexpr int kFieldsTried = 40;

struct Layout {
    int type;
    int minLength;
    /// "field=text" for each field of Numbered(type, kFieldsTried) that has a text.
    const char* fields;
};

const Layout kLayouts[] = {
    {0, 18, "4=s4 5=s5 6=0x0706 8=s8"},
    {1, 8, "4=s4 5=s5 6=s6 7=s7 8=08090A0B-0C0D-0E0F-1011-121314151617"},
    {2, 8, "4=s4 5=s5 6=s6 7=s7"},
    {3, 9, "4=s4 6=s6 7=s7 8=s8"},
    {4, 26, "4=s4 7=s7 16=s16 32=s32 33=s33 34=s34"},
    {5, 15, "6=Eight-way Interleave 7=Sixteen-way Interleave 8=256"},
    {6, 12, "4=s4"},
    {7, 15, "4=s4"},
    {8, 9, "4=s4 6=s6"},
    {9, 12, "4=s4"},
    {10, 4, ""},
    {13, 22, "4=Installable Languages: 4\n\ts1\n\ts2\n\ts3\n\ts4\n 21=s21"},
    {14, 5, "4=s4"},
    {15, 20, "6=0x0706 7=514 8=0x0908 12=0x0F0E0D0C 21=21"},
    {16, 15, "11=0x0C0B 13=3597"},
    {17, 21, "4=0x0504 6=0x0706 8=2312 10=2826 16=s16 17=s17 23=s23 24=s24 25=s25 26=s26"},
    {18, 23, "11=0x0E0D0C0B 15=0x1211100F 19=0x16151413"},
    {19, 15, "4=0x01C18141000 8=0x02C282423FF 9=67372037 kB 12=0x0D0C 15=15"},
    {20, 19, "4=0x01C18141000 8=0x02C282423FF 9=67372037 kB 12=0x0D0C 14=0x0F0E"},
    {21, 7, "6=6"},
    {22, 16, "4=s4 5=s5 6=s6 7=s7 8=s8 10=59346 mWh 12=3340 mV 14=s14 22=0x19181716"},
    {23, 13,
     "4=Disabled 5=1541 7=2055 9=2569 min 11=3083 min 12=Not Present 13=System Utilities "
     "14=<OUT OF SPEC>"},
    {24, 5, "4=Disabled 5=Disabled 6=Enabled 7=Disabled"},
    {25, 9, ""},
    {26, 20, "4=s4 6=1.798 V 8=2.312 V 12=3.340 V 20=5.396 V"},
    {27, 12, "4=0x0504 7=7 8=0x0B0A0908"},
    {28, 20, "4=s4 6=179.8 deg C 8=231.2 deg C 12=334.0 deg C 16=0x13121110 20=539.6 deg C"},
    {29, 20, "4=s4 6=1.798 A 8=2.312 A 12=3.340 A 20=5.396 A"},
    {30, 6, "4=s4 5=Enabled 6=Disabled"},
    {31, 4, ""},
    {32, 11, "10=<OUT OF SPEC>"},
    {33, 31, "11=0x1211100F0E0D0C0B 19=0x1A19181716151413 27=0x1E1D1C1B"},
    {34, 11, "4=s4"},
    {35, 11, "4=s4 5=0x0605 7=0x0807 9=0x0A09"},
    {36, 16, "4=1284 6=1798 8=2312 10=2826 12=3340 14=3854"},
    {37, 7, "4=Synclink 5=5 6=6"},
    {38, 16, "4=SSIF (SMBus System Interface) 5=0.5 6=0x03 7=7 17=11"},
    {39, 16,
     "4=4 5=s5 6=s6 7=s7 8=s8 9=s9 10=s10 11=s11 16=0x1110 18=0x1312 20=0x1514 21=No 22=No"},
};

TEST(Dmi, FindsEachFieldOfEachTypeAndNoOther) {
    for (const auto& [type, minLength, expected] : kLayouts) {
        KDMI dmi;
        KDMIAccess::SetTable(dmi, WithHeader(Numbered(type, kFieldsTried)));
        std::string fields;
        for (int field = -1; field <= 70; ++field) {
            const std::string text = Ask(dmi, type, field);
            const bool neverFits = type == 1 && (field == 25 || field == 26);
            if (text == (neverFits ? kTooShort : kNoText)) continue;
            fields += (fields.empty() ? "" : " ") + std::to_string(field) + "=" + text;
        }
        EXPECT_EQ(fields, expected) << "type " << type;

        EXPECT_EQ(Ask(Structure(type, minLength), type, 0), kNoText) << "type " << type;
        if (minLength == 4) continue;
        EXPECT_EQ(Ask(Structure(type, minLength - 1), type, 0), kTooShort) << "type " << type;
    }
}

TEST(Dmi, AFieldNeedsItsOwnLengthToo) {
    const struct {
        int type, field, length;
    } cases[] = {
        {1, 8, 25},   {4, 32, 35},  {11, 0, 5},   {12, 0, 5},   {15, 21, 22}, {17, 23, 27},
        {19, 15, 16}, {22, 16, 26}, {22, 18, 26}, {22, 20, 26}, {22, 22, 26}, {26, 20, 22},
        {28, 20, 22}, {29, 20, 22}, {38, 17, 18}, {38, 18, 18}, {38, 19, 18}, {39, 16, 22},
    };
    for (const auto& [type, field, length] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << type << " field " << field);
        EXPECT_NE(Ask(Numbered(type, length), type, field), kTooShort);
        EXPECT_EQ(Ask(Numbered(type, length - 1), type, field), kTooShort);
    }
}

TEST(Dmi, WritesWhatAValueMeans) {
    constexpr std::uint64_t kOnes = ~std::uint64_t{0};
    const struct {
        int type, field;
        std::vector<Stored> values;
        std::string text;
        int length = 32;
    } cases[] = {
        {1, 8, {}, "!System uuid not setable"},
        {1, 8, {{8, kOnes, 8}, {16, kOnes, 8}}, "!System uuid not present"},
        {1, 8, {{8, kOnes, 8}}, "FFFFFFFF-FFFF-FFFF-0000-000000000000"},
        {5, 6, {{6, 0}}, "<OUT OF SPEC>"},
        {5, 6, {{6, 8}}, "<OUT OF SPEC>"},
        {5, 8, {{8, 0xFF}}, "2147483648"},
        {11, -5, {{4, 3}}, "String 1: one\nString 2: two\nString 3: <BAD INDEX>\n"},
        {11, 4, {}, ""},
        {12, 99, {{4, 1}}, "Option 1: one\n"},
        {15, 7, {{6, 16}, {8, 16}}, ""},
        {16, 11, {{11, 0xFFFE, 2}}, "Not Provided"},
        {17, 6, {{6, 0xFFFF, 2}}, "Not Error"},
        {17, 8, {}, "Unknown"},
        {17, 10, {{10, 0xFFFF, 2}}, "Unknown"},
        {18, 11, {{11, 0x80000000, 4}}, "Unknown"},
        {19, 8, {{8, kOnes, 4}}, "0x3FFFFFFFFFF"},
        {19, 9, {{8, kOnes, 4}}, "Invalid"},
        {19, 9, {{4, 0x100000, 4}, {8, 0x2FFFFF, 4}}, "2 GB"},
        {20, 9, {{8, 0x1003FF, 4}}, "1025 MB"},
        {22, 6, {}, kNoText},
        {22, 7, {}, "Not Specified", 25},
        {22, 10, {{21, 10}}, "Unknown"},
        {22, 10, {{10, 480, 2}, {21, 10}}, "480 mWh", 25},
        {22, 12, {}, "Unknown"},
        {22, 16, {{6, 1}, {16, 0xAB, 2}}, "00AB\n"},
        {22, 18, {{7, 1}, {18, 41 << 9 | 11 << 5 | 17, 2}}, "2021-11-17"},
        {22, 20, {{9, 2}, {20, 2}}, "two"},
        {23, 4, {{4, 0x01}}, "Enabled"},
        {23, 5, {{5, 0xFFFF, 2}}, "Unknown"},
        {23, 9, {{9, 0xFFFF, 2}}, "Unknown"},
        {23, 12, {{4, 0x20}}, "Present"},
        {23, 13, {{4, 0x06}}, "Do Not Reboot"},
        {23, 14, {{4, 0x08}}, "Operating System"},
        {24, 4, {{4, 0xC0}}, "Unknown"},
        {24, 5, {{4, 0x20}}, "Not Implemented"},
        {24, 7, {{4, 0x01}}, "Enabled"},
        {26, 6, {{6, 0x8000, 2}}, "Unknown"},
        {26, 6, {{6, 0x10000 - 12000, 2}}, "-12.000 V"},
        {27, 7, {}, kNoText},
        {30, 6, {{5, 0x02}}, "Enabled"},
        {32, 10, {}, "No errors detected"},
        {32, 10, {{10, 8}}, "System watchdog timer expired"},
        {32, 10, {{10, 127}}, "<OUT OF SPEC>"},
        {32, 10, {{10, 128}}, "OEM-specific"},
        {32, 10, {{10, 191}}, "OEM-specific"},
        {32, 10, {{10, 192}}, "Product-specific"},
        {33, 11, {{15, 0x80000000, 4}}, "Unknown"},
        {33, 11, {{11, 0x80000000, 4}}, "0x0000000080000000"},
        {35, 9, {{9, 0xFFFF, 2}}, kNoText},
        {36, 4, {{4, 0x8000, 2}}, kNoText},
        {36, 4, {{4, 0x8001, 2}}, "-32767"},
        {38, 5, {{5, 0x2F}}, "2.15"},
        {38, 6, {{6, 0xFF}}, "0x7f"},
        {38, 7, {{7, 0xFF}, {17, 1}}, "ff"},
        {38, 7, {{7, 0xFF}}, kNoText},
        {38, 7, {{7, 0xFF}}, kTooShort, 17},
        {38, 17, {}, kNoText},
        {38, 18, {{16, 0x0A}}, "Active High"},
        {38, 18, {{16, 0x09}}, "Active Low"},
        {38, 19, {{16, 0x0A}}, "Edge"},
        {38, 19, {{16, 0x09}}, "Level"},
        {39, 18, {{18, 0xFFFF, 2}}, kNoText},
        {39, 21, {{14, 0xFB}}, "Yes"},
        {39, 22, {{14, 0x01}}, "Yes"},
        {126, 4, {}, "Inactive"},
        {127, 99, {}, "End Of Table"},
    };
    for (const auto& [type, field, values, text, length] : cases) {
        EXPECT_EQ(Ask(Structure(type, length, values), type, field), text)
            << "type " << type << " field " << field;
    }
}

TEST(Dmi, GivesAStringByItsNumberAndMasksWhatCannotBePrinted) {
    const std::string table =
        Structure(2, 8, {{5, 2}, {6, 3}}, "first\0 %s\x1F\x7F\x80\xFF~\0"s) + Structure(3, 9);
    EXPECT_EQ(Ask(table, 2, 4), "Not Specified");
    EXPECT_EQ(Ask(table, 2, 5), " %s....~");
    EXPECT_EQ(Ask(table, 2, 6), "<BAD INDEX>");
}

TEST(Dmi, DumpsAStructureOfUnknownLayout) {
    EXPECT_EQ(Ask(Structure(40, 4, {{2, 0xBEEF, 2}}, ""), 40, 0),
              "Unknown\tHeader and Data:\n28 04 EF BE\n");
    EXPECT_EQ(Ask(Structure(128, 17, {{16, 0xAB}}, "<BAD INDEX>\0abcdefghijklmn\xE9\0"s), 128, 7),
              "OEM-specific\tHeader and Data:\n"
              "80 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00\nAB\n"
              "\t\t3C 42 41 44 20 49 4E 44 45 58 3E 00\n\t\t\"<BAD INDEX>\"\n"
              "\t\t61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 2E 00\n\t\t\"abcdefghijklmn.\"\n");

    std::string moreThanCanBeNumbered;
    for (int i = 1; i <= 300; ++i) moreThanCanBeNumbered += std::to_string(i) + '\0';
    EXPECT_THAT(Ask(Structure(200, 4, {}, moreThanCanBeNumbered), 200, 0),
                testing::EndsWith("\"255\"\n"));
}

TEST(Dmi, TakesTheFirstStructureThatHasTheFieldAndKeepsTheLastError) {
    KDMI dmi;
    KDMIAccess::SetTable(dmi, WithHeader(Structure(17, 21, {}, "") + Structure(17, 27, {{23, 1}}) +
                                         Structure(17, 27, {{23, 2}}) + Structure(2, 7) +
                                         Structure(127, 4, {}, "") + Structure(3, 9)));
    EXPECT_EQ(Ask(dmi, 17, 23), "one");
    EXPECT_EQ(Ask(dmi, 3, 4), "") << "nothing counts after the end of the table";
    EXPECT_EQ(Ask(dmi, 17 + 256, 23), "");
    EXPECT_EQ(Ask(dmi, 2, 4), kTooShort);
    EXPECT_EQ(Ask(dmi, 3, 4), kTooShort);
    EXPECT_EQ(Ask(dmi, 17, 4), "0x0000");
}

TEST(Dmi, StaysWithinAMalformedTable) {
    const std::string board = Structure(2, 8, {{4, 2}});
    const std::string table = Structure(200, 5) + board;
    const std::size_t stringTwo = table.rfind("two");
    for (std::size_t size = 0; size <= table.size(); ++size) {
        const bool hasFields = size >= table.size() - board.size() + 8;
        const std::string left = table.substr(0, size);
        const std::string expected = size > stringTwo ? left.substr(stringTwo, 3)
                                     : hasFields      ? "<BAD INDEX>"
                                                      : "";
        EXPECT_EQ(Ask(left, 2, 4), expected) << size;
        EXPECT_EQ(Ask(left, 200, 0).empty(), size < 5) << size;
    }
    EXPECT_EQ(Ask("\x09\x03\0\0\0"s + board, 2, 4), "") << "a length below that of a header";

    const std::vector<std::uint8_t> whole = WithHeader(board);
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{7}, whole.size() - 1, whole.size() + 1}) {
        std::vector<std::uint8_t> raw = whole;
        raw.resize(size);
        KDMI dmi;
        KDMIAccess::SetTable(dmi, raw);
        EXPECT_EQ(Ask(dmi, 2, 4), "") << size;
    }
}

TEST(Dmi, ReadsTheTableOfThisMachine) {
    KDMI dmi;
    const std::string vendor = Ask(dmi, 0, 4);
    if (platform::ReadFirmwareTable().bytes.empty()) {
        EXPECT_EQ(vendor, "");
        GTEST_SKIP() << "this machine offers no SMBIOS table";
    }
    EXPECT_NE(vendor, "");
    EXPECT_THAT(vendor, testing::Not(testing::StartsWith("!")));
    EXPECT_EQ(Ask(dmi, 127, 0), "End Of Table");
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the charset converter between UTF-8, UTF-16LE, Big5 and the Chinese national standards,
 * with its substitutes for bad input and its failure values. The Convert helpers turn an outcome
 * into one string, the bytes or a bracketed number, so a single comparison covers both. The same
 * four characters, spelled in each charset below, serve as input and expected output throughout.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include <kmr/KCharsetConv.h>

namespace kmr::test {
namespace {

using namespace std::string_literals;

/// The output of a conversion, or its failure value in brackets.
std::string Convert(const KCharsetConv& converter, const std::string& in, int outSize = 8192) {
    std::vector<char> out(outSize);
    const int result = converter.Conv(in.data(), static_cast<int>(in.size()), out.data(), outSize);
    // Built with the returned length, so that NULs inside the text are kept and compared.
    return result > 0 ? std::string(out.data(), result) : "[" + std::to_string(result) + "]";
}

std::string Convert(int from, int to, const std::string& in, int outSize = 8192) {
    return Convert(KCharsetConv(from, to), in, outSize);
}

/// "a", NUL, U+4E2D and U+6587.
const std::string kUtf8 = "a\0\xE4\xB8\xAD\xE6\x96\x87"s;
// The low byte comes first: U+4E2D is 2D 4E, and the NUL takes two bytes.
const std::string kUtf16 = "a\0\0\0\x2D\x4E\x87\x65"s;
const std::string kGbk = "a\0\xD6\xD0\xCE\xC4"s;
const std::string kBig5 = "a\0\xA4\xA4\xA4\xE5"s;

TEST(CharsetConv, ConvertsBetweenEveryTwoCharsets) {
    const std::pair<int, std::string> texts[] = {
        {KCHARSET_UTF8, kUtf8},
        {KCHARSET_UTF16LE, kUtf16},
        {KCHARSET_GBK, kGbk},
        {KCHARSET_BIG5, kBig5},
    };
    for (const auto& [from, in] : texts) {
        for (const auto& [to, out] : texts) {
            // The buffer has exactly the size of the result, so no room for a terminator may be
            // demanded. Where both charsets are equal, the input is copied.
            EXPECT_EQ(Convert(from, to, in, static_cast<int>(out.size())), out) << from << to;
        }
    }

    std::string longUtf8;
    std::string longGbk;
    // Makes 3000 bytes of GBK and 4000 of UTF-8, to show that long text is converted whole.
    for (int i = 0; i < 500; ++i) {
        longUtf8 += kUtf8;
        longGbk += kGbk;
    }
    EXPECT_EQ(Convert(KCHARSET_GBK, KCHARSET_UTF8, longGbk), longUtf8);
}

TEST(CharsetConv, TellsTheNationalStandardsApart) {
#ifdef _WIN32
    // Even plain ASCII fails when the system lacks the code page, which tells a missing table from
    // a wrong conversion.
    if (Convert(KCHARSET_UTF8, KCHARSET_GB18030, "a") == "[-1]") {
        GTEST_SKIP() << "this system, like Wine, lacks the code pages 20936 and 54936";
    }
#endif
    const std::string traditional = "\xE5\x9C\x8B";  // U+570B
    const std::string emoji = "\xF0\x9F\x98\x80";    // U+1F600
    // GB2312 lacks this traditional character, which GBK has as 87 F8.
    EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_GB2312, kUtf8 + traditional), kGbk + "?");
    // The emoji lies beyond U+FFFF and takes two UTF-16 units, and two question marks come out for
    // it.
    EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_GBK, traditional + emoji), "\x87\xF8??");
    // GB18030 covers all of Unicode and uses four bytes here, so the emoji survives both ways.
    EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_GB18030, emoji), "\x94\x39\xFC\x36");
    EXPECT_EQ(Convert(KCHARSET_GB18030, KCHARSET_UTF8, "\x94\x39\xFC\x36"), emoji);
}

TEST(CharsetConv, SubstitutesForWhatItCannotConvert) {
    EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_BIG5, "<\xE0\xB8\x81>"), "<?>");
    // A byte that is not UTF-8 becomes U+FFFD, stored as FD FF.
    EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_UTF16LE, "<\xFF>"), "<\0\xFD\xFF>\0"s);
    // D800 is the first half of a surrogate pair without its second, and becomes U+FFFD as well.
    EXPECT_EQ(Convert(KCHARSET_UTF16LE, KCHARSET_UTF8, "<\0\0\xD8"s), "<\xEF\xBF\xBD");
    EXPECT_EQ(Convert(KCHARSET_UTF16LE, KCHARSET_UTF8, "a\0b"s), "a") << "half a unit is ignored";
}

TEST(CharsetConv, FailsWithoutInputOrRoom) {
    // The results need 8, 6 and 8 bytes, so 5 is too small for each. The failure value depends on
    // the pair, 0 or -1, so a caller has to test for a result above zero.
    for (const int room : {0, 5}) {
        EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_UTF16LE, kUtf8, room), "[0]");
        EXPECT_EQ(Convert(KCHARSET_UTF16LE, KCHARSET_GBK, kUtf16, room), "[0]");
        EXPECT_EQ(Convert(KCHARSET_GBK, KCHARSET_UTF8, kGbk, room), "[-1]");
    }
    EXPECT_EQ(Convert(KCHARSET_UTF8, KCHARSET_UTF16LE, ""), "[0]");
    EXPECT_EQ(Convert(KCHARSET_GBK, KCHARSET_UTF8, ""), "[-1]");

    char out[8];
    EXPECT_EQ(KCharsetConv().Conv("abc", -1, out, sizeof(out)), 0);
    EXPECT_EQ(KCharsetConv().Conv("abc", 3, out, -1), 0);
}

TEST(CharsetConv, RefusesUnknownOrEqualIds) {
    KCharsetConv converter;
    for (const auto& [from, to] : {std::pair(3, 3), std::pair(0, 2), std::pair(1, 7)}) {
        EXPECT_EQ(converter.SetCP(from, to), -1);
        // A refused SetCP leaves the former pair in force, here the default of UTF-8 to UTF-16LE.
        EXPECT_EQ(Convert(converter, kUtf8), kUtf16);
        // A converter constructed with such a pair copies the bytes as they are and cuts them at
        // the buffer's size instead of failing.
        EXPECT_EQ(Convert(from, to, "\xFFxyz", 3), "\xFFxy");
    }
    EXPECT_EQ(converter.SetCP(KCHARSET_GBK, KCHARSET_BIG5), 0);
    EXPECT_EQ(Convert(converter, kGbk), kBig5);
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the string class: how its buffer grows, where input ends, what happens without a buffer
 * or with an argument inside the string itself, and how it edits, searches, compares and converts
 * numbers. Most results pass through a helper that compares every byte up to the stored length and
 * also checks the terminator. The last test covers the static functions that write into a caller's
 * buffer.
 */
#include <gmock/gmock.h>

#include <climits>
#include <string>

#include <kmr/KBase64.h>
#include <kmr/KStr.h>

#include "Relations.h"

namespace kmr::test {
namespace {

using namespace std::string_literals;

/// All the bytes of a string, which has to be terminated.
std::string Bytes(const KStr& s) {
    // Reads through the pointer, so the string must have a buffer; one made from null has none
    // until something is stored in it.
    EXPECT_EQ(s.c_str()[s.length()], '\0');
    return {s.c_str(), static_cast<std::size_t>(s.length())};
}

// Asking for one byte never enlarges an existing buffer, so the result is its present size,
// terminator included. A string without a buffer gets one.
int Capacity(KStr& s) {
    return s.reserve(1);
}

TEST(Str, GrowsToTwiceItsCapacityOrToWhatIsNeeded) {
    KStr s;
    EXPECT_EQ(s.reserve(0), -1);
    EXPECT_EQ(Capacity(s), 1);
    // Lengths 3, 6, 9 and 12 need 4, 7, 10 and 13 bytes. The first is more than twice 1 and is
    // taken as it is; then the buffer doubles to 8 and 16, and the last text still fits.
    for (const int capacity : {4, 8, 16, 16}) EXPECT_EQ(Capacity(s += "abc"), capacity);
    EXPECT_EQ(s.reserve(17), 32);
    // Twice 32 would be too little, so the size becomes exactly what was asked for.
    EXPECT_EQ(s.reserve(100), 100);
    EXPECT_EQ(Bytes(s), "abcabcabcabc");

    // The count is cut to what is there, and the buffer is kept for later use.
    s.erase(0, INT_MAX);
    EXPECT_EQ(Capacity(s), 100);
}

TEST(Str, APointerIsReadUpToItsNulOrTheGivenLength) {
    KStr s("abc\0def", 7);
    EXPECT_EQ(Bytes(s), "abc");
    // Room was made for the given 7 characters and a terminator, although reading stopped after 3.
    EXPECT_EQ(Capacity(s), 8);
    const char unterminated[] = {'x', 'y'};
    EXPECT_EQ(Bytes(s.append(unterminated, 2).append("z\0z", 3)), "abcxyz");
    // Null changes nothing, and neither does the string's own start, even with a length of 1.
    EXPECT_EQ(Bytes(s.assign(nullptr).append(nullptr).assign(s.c_str(), 1)), "abcxyz");
    EXPECT_EQ(Bytes(s.assign("abc", 0)), "");
}

// Between two strings the stored length decides, so a zero byte doesn't end the copy as it does
// when reading from a pointer.
TEST(Str, ZeroBytesTravelFromStringToString) {
    const KStr binary = KBase64::Decode("YQBi");
    KStr s;
    s = binary;
    EXPECT_EQ(Bytes(s), "a\0b"s);
    EXPECT_EQ(Bytes(KStr(binary)), "a\0b"s);
    EXPECT_EQ(Bytes(s += binary), "a\0ba\0b"s);
    EXPECT_EQ(Bytes(binary + binary + "c"), "a\0ba\0bc"s);
    EXPECT_EQ(Bytes(s = KBase64::Decode("AAA=")), "\0\0"s);
}

TEST(Str, WithoutABufferItReadsAsEmpty) {
    KStr none(nullptr);
    EXPECT_EQ(none.c_str(), nullptr);
    EXPECT_EQ(Relations(none, ""), Relations(0, 0));
    EXPECT_EQ(none[0], '\0');
    // Each search fails with -1, even the one for the terminator, which a string with a buffer
    // does find.
    EXPECT_EQ(none.findstr("a") + none.findcasestr("a") + none.findchar(0), -3);
    EXPECT_EQ(none.countreject("a") + none.toupper() + none.erase(0, 1) + none.asInt(), 0);
    // The copy gets a buffer of its own, or the helper could not read it.
    EXPECT_EQ(Bytes(KStr(none)), "");

    KStr target = "text";
    EXPECT_EQ(Bytes(target = none), "");
    target = "text";
    EXPECT_EQ(Bytes(target = KStr(nullptr)), "");
    EXPECT_EQ(Bytes(none += "x"), "x");
    EXPECT_EQ(Capacity(none), 2);
}

// Growing may move the buffer and writing may overwrite the source, so the old bytes must last
// until they have been read.
TEST(Str, AnArgumentMayPointIntoTheStringItself) {
    KStr s = "abc";
    EXPECT_EQ(Bytes(s += s), "abcabc");
    EXPECT_EQ(Bytes(s.append(s.c_str() + 3)), "abcabcabc");
    EXPECT_EQ(Bytes(s.assign(s.c_str() + 5)), "cabc");
    // The string "cabc" goes in behind its own first letter: "c", "cabc", "abc".
    s.insert(1, s);
    EXPECT_EQ(Bytes(s), "ccabcabc");
    EXPECT_EQ(Bytes(s.assignfmt("<%.2s>", s.c_str())), "<cc>");
    EXPECT_EQ(Bytes(s.appendfmt("%s%s", s.c_str(), s.c_str())), "<cc><cc><cc>");
}

TEST(Str, FormatsTextOfAnyLength) {
    for (const std::size_t length : {0, 511, 512, 5000}) {
        const std::string text(length, 'x');
        KStr s = "old";
        EXPECT_EQ(Bytes(s.assignfmt("%s", text.c_str())), text);
        // Appends to the text that the line above left, so the result holds it twice before the
        // number.
        EXPECT_EQ(Bytes(s.appendfmt("%s%lld", text.c_str(), -7LL)), text + text + "-7");
    }
}

TEST(Str, EditsInsideItsBoundsOnly) {
    KStr s = "hello";
    EXPECT_EQ(s.insert(-1, "x"), -1);
    EXPECT_EQ(s.insert(6, "x"), -1);
    EXPECT_EQ(s.erase(-1, 1), -1);
    EXPECT_EQ(s.erase(6, 0), -1);
    EXPECT_EQ(s.erase(0, -1), -1);
    // The end itself is a valid position, where there is nothing to erase; one step further is
    // refused with -1.
    EXPECT_EQ(s.erase(5, 1), 0);
    EXPECT_EQ(s.insert(2, nullptr), 0);
    EXPECT_EQ(Bytes(s), "hello");

    s.insert(5, "Z\xE4");
    // These four characters are the direct neighbours of A to Z and a to z in ASCII, so a range
    // that is one too wide would change them. The byte E4 lies outside ASCII and must stay too.
    s.insert(0, "@[`{");
    // Removes "ell", which the insertion at the front has moved to position 5.
    s.erase(5, 3);
    s.toupper();
    EXPECT_EQ(Bytes(s), "@[`{HOZ\xE4");
    s.tolower();
    EXPECT_EQ(Bytes(s), "@[`{hoz\xE4");
}

TEST(Str, FindsAndCutsParts) {
    const KStr s = "hello Hello";
    EXPECT_EQ(Bytes(s.substr(1, 3)), "ell");
    EXPECT_EQ(Bytes(s.substr(7, INT_MAX)), "ello");
    // A start before the text or at its end gives an empty string instead of an error.
    EXPECT_EQ(Bytes(s.substr(-1, 2) + s.substr(11, 1) + s.substr(0, 0)), "");
    EXPECT_EQ(s[-1] + s[12], 0);

    EXPECT_EQ(s.findstr("Hel"), 6);
    EXPECT_EQ(s.findcasestr("O hELLO"), 4);
    for (const char* absent : {"", "Hello!"})
        EXPECT_EQ(s.findstr(absent) + s.findcasestr(absent), -2);
    EXPECT_EQ(s.findchar('l'), 2);
    // The terminator counts as found, at the position that equals the length.
    EXPECT_EQ(s.findchar(0), 11);
    // Counts the leading characters that occur in the set, in whatever order: h, e, l and l, but
    // not o.
    EXPECT_EQ(s.countaccept("leh"), 4);
    EXPECT_EQ(s.countreject(" "), 5);
    EXPECT_EQ(s.countreject(""), 0);

    // The length of 11 ends just before the x. Backspace and form feed are trimmed, but a vertical
    // tab is not.
    EXPECT_EQ(Bytes(KStr::trim(" \t\b\f\va b\r\n x", 11)), "\va b");
    EXPECT_EQ(Bytes(KStr::trim("   ")), "");
}

TEST(Str, ComparesByUnsignedBytes) {
    const char* const rising[] = {"", "B", "a", "ab", "b", "\xE4"};
    for (const auto& a : rising) {
        for (const auto& b : rising) {
            // The array is sorted and both names refer to its elements, so comparing their
            // addresses gives the expected order. With signed characters the last entry, E4, would
            // wrongly come before the letters.
            EXPECT_EQ(Relations(KStr(a), KStr(b)), Relations(&a, &b)) << a << " " << b;
            EXPECT_EQ(Relations(KStr(a), b), Relations(&a, &b)) << a << " " << b;
            EXPECT_EQ(KStr::strcmp(a, b), (&a > &b) - (&a < &b)) << a << " " << b;
        }
        EXPECT_EQ(Relations(KStr(a), static_cast<const char*>(nullptr)), Relations(&a, &rising[0]));
    }
}

TEST(Str, ComparesPrefixesAndIgnoresCaseOnRequest) {
    const KStr s = "abc";
    EXPECT_EQ(s.cmp("abd", 2), 0);
    EXPECT_EQ(s.cmp("abcd", 9), -1);
    // With a length of 0, cmp gives 1 but casecmp gives 0, so one can't simply stand in for the
    // other.
    EXPECT_EQ(s.cmp("abc", 0), 1);
    EXPECT_EQ(s.casecmp("xyz", 0), 0);
    EXPECT_EQ(s.casecmp("ABD", 2), 0);
    EXPECT_EQ(s.casecmp("AB"), 1);
    EXPECT_EQ(KStr::strncmp("abc", "abd", 2), 0);
    EXPECT_EQ(KStr::strncasecmp("abc", "ABD", 3), -1);
    // Only ASCII letters are folded; these two bytes differ by the same 32 as a letter pair but
    // remain different.
    EXPECT_EQ(KStr::strcasecmp("\xC4", "\xE4"), -1);
    EXPECT_TRUE(KStrCaseCompare()("a", "B"));
    // Neither comes before the other, so a sorted container with this comparison treats them as
    // one key.
    EXPECT_FALSE(KStrCaseCompare()("A", "a"));
}

TEST(Str, ReadsTheLeadingDecimalNumber) {
    // Values beyond a type's range stop at its limit: 2147483648 gives INT_MAX as an int but is
    // exact as a 64-bit number. Only asDouble reads a fraction or an exponent, so "12.5e1" is 12
    // or 125. Hexadecimal and "nan", which strtod would accept, give 0.
    const struct {
        const char* text;
        int asInt;
        long long asInt64;
        double asDouble;
    } cases[] = {
        {nullptr, 0, 0, 0},
        {" \t+12.5e1x", 12, 12, 125},
        {"-.5", 0, 0, -0.5},
        {"-2147483648", INT_MIN, INT_MIN, INT_MIN},
        {"2147483648", INT_MAX, 1LL << 31, 0x1p31},
        {"-100000000000000000000", INT_MIN, LLONG_MIN, -1e20},
        {"+-1", 0, 0, 0},
        {"0x10", 0, 0, 0},
        {"nancy", 0, 0, 0},
    };
    for (const auto& [text, asInt, asInt64, asDouble] : cases) {
        const KStr s = text;
        EXPECT_EQ(s.asInt(), asInt) << text;
        EXPECT_EQ(s.asInt64(), asInt64) << text;
        EXPECT_EQ(s.asDouble(), asDouble) << text;
    }
}

TEST(Str, WritesNumbers) {
    KStr s;
    EXPECT_EQ(Bytes(s.setValue(LLONG_MIN)), "-9223372036854775808");
    EXPECT_EQ(Bytes(s.setValue(-5)), "-5");
    EXPECT_EQ(Bytes(s.setValue(0.1)), "0.1");
    EXPECT_EQ(Bytes(s.setValue(1e20)), "1e+20");
}

TEST(Str, TheBufferFunctionsCutToFitAndAlwaysTerminate) {
    char buffer[4];
    // Joins the result and the buffer's content, so each check also shows when a call has left the
    // old text in place.
    const auto gave = [&](int result) { return std::to_string(result) + " " + buffer; };
    EXPECT_EQ(gave(KStr::strcpy_x(buffer, 4, "hello")), "3 hel");
    // With no room at all, or with a null source, the buffer isn't touched and still holds the
    // earlier text.
    EXPECT_EQ(gave(KStr::strcpy_x(buffer, 0, "x")), "0 hel");
    EXPECT_EQ(gave(KStr::strcpy_x(buffer, 4, nullptr)), "0 hel");
    EXPECT_EQ(gave(KStr::strcat_x(buffer, 4, "x")), "0 hel");
    EXPECT_EQ(gave(KStr::sprintf_x(buffer, 4, "%d", 7)), "1 7");
    // Gives the length of the whole text, one old and two added characters, whereas the call on a
    // full buffer above gives 0.
    EXPECT_EQ(gave(KStr::strcat_x(buffer, 4, "xyz")), "3 7xy");
    // Returns the 3 characters stored, not the 5 that snprintf would report.
    EXPECT_EQ(gave(KStr::sprintf_x(buffer, 4, "%s", "hello")), "3 hel");
}

}  // namespace
}  // namespace kmr::test

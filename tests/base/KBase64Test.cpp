/*
 * Checks the Base64 codec in its two forms: one writes to a caller's buffer and returns a length
 * or -1, the other returns a string. Apply runs a buffer form on memory of the exact size and
 * hands back the whole buffer, so the tests see the result, the terminating NUL and every byte
 * left untouched.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include <kmr/KBase64.h>

namespace kmr::test {
namespace {

using namespace std::string_literals;
using Codec = int (*)(const char* in, int inLen, char* out, int outSize);
using Outcome = std::pair<int, std::string>;

/// The result of a buffer form and its whole buffer, which starts as dots. Neither buffer has a
/// spare byte, so the sanitizer sees any access beyond them.
Outcome Apply(Codec codec, const std::string& input, int outSize) {
    // Unlike the string, the vector has no NUL behind its last byte, so a codec that relies on one
    // reads out of bounds.
    const std::vector<char> in(input.begin(), input.end());
    std::vector<char> out(outSize, '.');
    const int result = codec(in.data(), static_cast<int>(in.size()), out.data(), outSize);
    return {result, {out.begin(), out.end()}};
}

TEST(Base64, EncodesAndDecodesInBothForms) {
    // The bytes FB EF FF split into the six-bit values 62, 62, 63, 63, which covers both symbols
    // of the alphabet, and the last row has NULs at both ends.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xC3\xA4", "w6Q="},
        {"\xFB\xEF\xFF", "++//"},
        {"\0a\0\0"s, "AGEAAA=="},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        const int byteCount = static_cast<int>(bytes.size());
        const int textLength = static_cast<int>(text.size());
        // The result leaves out the NUL: "f" in a buffer of 5 gives 4 and "Zg==" plus NUL.
        EXPECT_EQ(Apply(KBase64::Encode, bytes, textLength + 1), Outcome(textLength, text + '\0'));
        EXPECT_EQ(Apply(KBase64::Decode, text, byteCount + 1), Outcome(byteCount, bytes + '\0'));

        const KStr decoded = KBase64::Decode(text.c_str());
        // Built with the length, since the decoded bytes may contain NULs.
        EXPECT_EQ(std::string(decoded.c_str(), decoded.length()), bytes);
        EXPECT_EQ(KBase64::Encode(decoded).c_str(), text);
    }
}

TEST(Base64, StaysInsideTheOutputBuffer) {
    // The NUL is written only where there is room, so a buffer of exactly the text's length is
    // enough. One byte less fails and leaves the buffer as it was.
    EXPECT_EQ(Apply(KBase64::Encode, "foo", 4), Outcome(4, "Zm9v"));
    EXPECT_EQ(Apply(KBase64::Encode, "foo", 3), Outcome(-1, "..."));
    EXPECT_EQ(Apply(KBase64::Decode, "Zm9v", 2), Outcome(-1, ".."));
    // Padding lowers the room needed: four characters with one "=" give two bytes, so 2 suffices
    // here but not for "Zm9v" above.
    EXPECT_EQ(Apply(KBase64::Decode, "Zm8=", 2), Outcome(2, "fo"));
    EXPECT_EQ(Apply(KBase64::Decode, "Zg==", 1), Outcome(1, "f"));

    char out[8];
    EXPECT_EQ(KBase64::Encode("foo", -1, out, sizeof(out)), -1);
    EXPECT_EQ(KBase64::Decode("Zm9v", -4, out, sizeof(out)), -1);
}

TEST(Base64, RefusesMalformedText) {
    // The first two have a length that is no multiple of four; the others have a proper length but
    // one character outside the alphabet, including the "-" and "_" of the URL variant.
    for (const char* text : {"Zm9", "Zm9vY", "Zm-v", "Zm_v", "Zm v", "Zm9vYmF\n", "Zm9\xE4"}) {
        EXPECT_EQ(Apply(KBase64::Decode, text, 16).first, -1) << text;
        // The string form answers an error with an empty string, just as it answers empty input.
        EXPECT_STREQ(KBase64::Decode(text).c_str(), "") << text;
    }
}

TEST(Base64, DecodesUpToThePaddingTheNulOrTheGivenLength) {
    // The "?" would be refused anywhere before the padding; behind it, nothing is looked at.
    EXPECT_STREQ(KBase64::Decode("Zg==?m9v").c_str(), "f");
    // Decoding stops at the NUL after 3 bytes, and the two dots show that nothing follows the
    // terminator.
    EXPECT_EQ(Apply(KBase64::Decode, "Zm9v\0?=="s, 6), Outcome(3, "foo\0.."s));

    char out[8];
    EXPECT_EQ(KBase64::Decode("Zm9vYmFy", 4, out, sizeof(out)), 3);
    EXPECT_STREQ(out, "foo");
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the MD5 digest against known values, as hexadecimal text and as raw bytes, and then shows
 * that feeding the input in pieces of different sizes gives the same digest.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <numeric>
#include <string>

#include <kmr/KMD5.h>

namespace kmr::test {
namespace {

TEST(Md5, DigestsTheRfcSuiteAndTheLengthsAroundABlock) {
    // Padding takes at least 9 bytes, one marker and an 8-byte length, so 55 is the longest input
    // that fits one block of 64 and 56 needs a second. The lengths 63 to 65 cross the block's own
    // edge.
    const std::pair<std::string, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string(55, 'x'), "04364420E25C512FD958A70738AA8F72"},
        {std::string(56, 'x'), "668A72D5BA17F08E62DABCAFAD6DB14B"},
        {std::string(63, 'x'), "7DC2CA208106A2F703567BDFF99D8981"},
        {std::string(64, 'x'), "C1BB4F81D892B2D57947682AEB252456"},
        {std::string(65, 'x'), "1BC932052302D074BDEC39795FE00CF6"},
    };
    for (const auto& [data, expected] : cases) {
        // Earlier content must be replaced, not appended to.
        KStr hex("overwritten");
        KMD5::Digest(data.data(), static_cast<int>(data.size()), &hex);
        EXPECT_STREQ(hex.c_str(), expected) << data;
    }

    char digest[16];
    KMD5::Digest("", 0, digest);
    // The raw form has no terminator and contains a zero byte, so both strings are built with an
    // explicit length of 16.
    EXPECT_EQ(std::string(digest, sizeof(digest)),
              std::string("\xD4\x1D\x8C\xD9\x8F\x00\xB2\x04\xE9\x80\x09\x98\xEC\xF8\x42\x7E", 16));
}

TEST(Md5, GivesOneDigestHoweverTheInputIsCut) {
    constexpr int kSize = 1000;
    unsigned char bytes[kSize];
    // The values wrap after 255, so the bytes 0 to 255 repeat through the 1000.
    std::iota(bytes, bytes + kSize, std::uint8_t{0});
    const auto* data = reinterpret_cast<const char*>(bytes);

    KMD5 md5;
    for (const int piece : {1, 7, 63, 64, 200, kSize}) {
        // The object is reused, so Init has to clear all that the former round left.
        md5.Init();
        // The last piece may be shorter: pieces of 7 leave 6 for the end.
        for (int i = 0; i < kSize; i += piece) md5.Update(data + i, std::min(piece, kSize - i));
        // A negative length must add nothing to the digest.
        md5.Update(data, -1);
        KStr hex;
        md5.Final(&hex);
        EXPECT_STREQ(hex.c_str(), "CBECBDB0FDD5CEC1E242493B6008CC79") << piece;
    }
}

}  // namespace
}  // namespace kmr::test

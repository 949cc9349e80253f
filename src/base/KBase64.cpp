#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <kmr/KBase64.h>

#include "base/Text.h"

namespace kmr {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr int kBitsPerDigit = 6;
constexpr int kBitsPerByte = 8;
constexpr unsigned kDigitMask = 0x3F;
constexpr std::uint8_t kNoDigit = 0xFF;

/// The value of each byte as a digit.
constexpr auto kDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    for (auto& value : values) value = kNoDigit;
    std::uint8_t next = 0;
    for (const char digit : kAlphabet) values[digit] = next++;
    return values;
}();

std::size_t EncodedSize(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

/// Writes EncodedSize() characters.
void EncodeInto(std::string_view bytes, char* out) {
    char* const end = out + EncodedSize(bytes.size());
    unsigned bits = 0;
    int pending = 0;
    for (const unsigned char byte : bytes) {
        bits = bits << kBitsPerByte | byte;
        for (pending += kBitsPerByte; pending >= kBitsPerDigit; pending -= kBitsPerDigit) {
            *out++ = kAlphabet[bits >> (pending - kBitsPerDigit) & kDigitMask];
        }
    }
    if (pending > 0) *out++ = kAlphabet[bits << (kBitsPerDigit - pending) & kDigitMask];
    std::fill(out, end, kPad);
}

/// The room that decoding asks for. `text` is shorter than `len` when a NUL ends it early.
int DecodedSize(std::string_view text, int len) {
    const auto lastTwo = text.substr(std::min<std::size_t>(std::max(len - 2, 0), text.size()));
    return len / 4 * 3 - static_cast<int>(std::count(lastTwo.begin(), lastTwo.end(), kPad));
}

/// Returns the number of bytes written, or -1 at a character outside the alphabet.
int DecodeInto(std::string_view text, char* out) {
    int written = 0;
    unsigned bits = 0;
    int pending = 0;
    for (const unsigned char digit : text.substr(0, text.find(kPad))) {
        if (kDigitValues[digit] == kNoDigit) return -1;
        bits = bits << kBitsPerDigit | kDigitValues[digit];
        pending += kBitsPerDigit;
        if (pending >= kBitsPerByte) {
            pending -= kBitsPerByte;
            out[written++] = static_cast<char>(bits >> pending);
        }
    }
    return written;
}

int Terminate(char* out, int len, int outSize) {
    if (len >= 0 && len < outSize) out[len] = '\0';
    return len;
}

}  // namespace

KStr KBase64::Encode(const KStr& in) {
    std::string text(EncodedSize(in.length()), '\0');
    EncodeInto(View(in), text.data());
    return ToStr(text);
}

KStr KBase64::Decode(const KStr& in) {
    std::string bytes(in.length(), '\0');
    bytes.resize(std::max(Decode(in.c_str(), in.length(), bytes.data(), in.length()), 0));
    return ToStr(bytes);
}

int KBase64::Encode(const char* in, int inLen, char* out, int outSize) {
    if (inLen < 0 || outSize < 0) return -1;
    const std::size_t size = EncodedSize(inLen);
    if (size > static_cast<std::size_t>(outSize)) return -1;
    EncodeInto(std::string_view(in, inLen), out);
    return Terminate(out, static_cast<int>(size), outSize);
}

int KBase64::Decode(const char* in, int inLen, char* out, int outSize) {
    if (inLen < 0 || inLen % 4 != 0) return -1;
    const std::string_view text = View(in, inLen);
    if (outSize < DecodedSize(text, inLen)) return -1;
    return Terminate(out, DecodeInto(text, out), outSize);
}

}  // namespace kmr

#include <algorithm>

#include <kmr/KMD5.h>

namespace kmr {
namespace {

constexpr int kBlockSize = 64;
constexpr int kDigestSize = 16;
constexpr int kCountSize = 8;  // the bit count that ends the last block
constexpr int kWordSize = 4;
constexpr int kBlockWords = kBlockSize / kWordSize;

constexpr std::array<unsigned, 4> kInitialChain = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

/// The integer part of 2^32 * |sin(step + 1)|.
constexpr unsigned kSines[] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

/// A round has one step for each word of the block, and takes the words in an order of its own.
struct Round {
    unsigned (*mix)(unsigned x, unsigned y, unsigned z);
    int firstWord;
    int stride;
    int rotations[4];
};

constexpr Round kRounds[] = {
    {[](unsigned x, unsigned y, unsigned z) { return (x & y) | (~x & z); }, 0, 1, {7, 12, 17, 22}},
    {[](unsigned x, unsigned y, unsigned z) { return (x & z) | (y & ~z); }, 1, 5, {5, 9, 14, 20}},
    {[](unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; }, 5, 3, {4, 11, 16, 23}},
    {[](unsigned x, unsigned y, unsigned z) { return y ^ (x | ~z); }, 0, 7, {6, 10, 15, 21}},
};

constexpr unsigned RotateLeft(unsigned word, int bits) {
    return word << bits | word >> (32 - bits);
}

template <class Output>
void DigestInto(const char* data, int len, Output output) {
    KMD5 md5;
    md5.Update(data, len);
    md5.Final(output);
}

}  // namespace

void KMD5::Init() {
    m_chain = kInitialChain;
    m_nBits = 0;
}

void KMD5::Update(const char* data, int len) {
    while (len > 0) {
        const int held = BytesHeld();
        const int taken = std::min(len, kBlockSize - held);
        std::memcpy(&m_block[held], data, taken);
        m_nBits += 8 * taken;
        if (held + taken == kBlockSize) transform(m_block.data());
        data += taken;
        len -= taken;
    }
}

void KMD5::Final(char digest[16]) {
    const unsigned bits[] = {static_cast<unsigned>(m_nBits), static_cast<unsigned>(m_nBits >> 32)};
    unsigned char count[kCountSize];
    encode(count, bits, kCountSize);

    static constexpr char kPadding[kBlockSize] = {'\x80'};
    Update(kPadding, kBlockSize - (BytesHeld() + kCountSize) % kBlockSize);
    Update(reinterpret_cast<const char*>(count), kCountSize);

    encode(reinterpret_cast<unsigned char*>(digest), m_chain.data(), kDigestSize);
    m_chain = {};
}

void KMD5::Final(KStr* hex) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    char digest[kDigestSize];
    Final(digest);

    char text[2 * kDigestSize];
    char* next = text;
    for (const unsigned char byte : digest) {
        *next++ = kDigits[byte / 16];
        *next++ = kDigits[byte % 16];
    }
    hex->assign(text, sizeof(text));
}

void KMD5::Digest(const char* data, int len, char digest[16]) {
    DigestInto(data, len, digest);
}

void KMD5::Digest(const char* data, int len, KStr* hex) {
    DigestInto(data, len, hex);
}

void KMD5::transform(const unsigned char block[64]) {
    unsigned words[kBlockWords];
    decode(words, block, kBlockSize);

    auto state = m_chain;
    const unsigned* sine = kSines;
    for (const Round& round : kRounds) {
        for (int step = 0; step < kBlockWords; ++step) {
            const auto [a, b, c, d] = state;
            const unsigned word = words[(round.firstWord + step * round.stride) % kBlockWords];
            const unsigned sum = a + round.mix(b, c, d) + word + *sine++;
            state = {d, b + RotateLeft(sum, round.rotations[step % 4]), b, c};
        }
    }
    for (std::size_t i = 0; i < state.size(); ++i) m_chain[i] += state[i];
}

void KMD5::encode(unsigned char* out, const unsigned* in, int len) {
    for (; len > 0; len -= kWordSize, ++in) {
        for (int i = 0; i < kWordSize; ++i) *out++ = static_cast<unsigned char>(*in >> 8 * i);
    }
}

void KMD5::decode(unsigned* out, const unsigned char* in, int len) {
    for (; len > 0; len -= kWordSize, ++out) {
        *out = 0;
        for (int i = 0; i < kWordSize; ++i) *out |= unsigned{*in++} << 8 * i;
    }
}

int KMD5::BytesHeld() const {
    return static_cast<int>(m_nBits / 8 % kBlockSize);
}

}  // namespace kmr

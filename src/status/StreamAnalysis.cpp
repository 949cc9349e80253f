/*
 * Walks a chain of headers, each known by its first byte, to the one of type 0x92 and returns the
 * stream type in it, or -1, stepping by the lengths that InitLenTable has to fill in beforehand.
 */
#include <cstdint>

#include <kmr/StreamAnalysis.h>

namespace kmr {
namespace {

constexpr int kStreamTypeHeader = 0x92;

int ReadStreamType(const unsigned char* header, int len) {
    constexpr int kLowByte = 2;
    constexpr int kHighByte = 3;
    if (len <= kHighByte) return -1;
    // The value is signed with its low byte first: 0x34 0x12 gives 0x1234, and 0xFE 0xFF gives -2.
    return static_cast<std::int16_t>(header[kHighByte] << 8 | header[kLowByte]);
}

}  // namespace

void StreamAnalysis::InitLenTable() {
    m_lengths = {{0x80, 4}, {0x81, 4}, {0x82, 8}, {0x83, 4}, {0x84, 4}, {0x85, 4}, {0x88, 8},
                 {0x89, 4}, {0x90, 8}, {0x91, 8}, {0x92, 8}, {0x93, 8}, {0x94, 4}};
}

int StreamAnalysis::GetExtendheadStreamtype(const unsigned char* headers, int len) const {
    while (headers && len > 0) {
        if (*headers == kStreamTypeHeader) return ReadStreamType(headers, len);
        const auto known = m_lengths.find(*headers);
        // A header that takes up all remaining bytes has no successor, so the walk ends there.
        if (known == m_lengths.end() || known->second >= len) break;
        headers += known->second;
        len -= known->second;
    }
    return -1;
}

}  // namespace kmr

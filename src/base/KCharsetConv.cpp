#include <algorithm>

#include <kmr/KCharsetConv.h>

#include "platform/CodePage.h"

namespace kmr {
namespace {

using platform::CodePage;

bool IsCharset(int id) {
    return id >= KCHARSET_UTF8 && id <= KCHARSET_BIG5;
}

CodePage CodePageOf(int charset) {
    switch (charset) {
        case KCHARSET_GB2312:
            return CodePage::kGb2312;
        case KCHARSET_GBK:
            return CodePage::kGbk;
        case KCHARSET_GB18030:
            return CodePage::kGb18030;
        case KCHARSET_BIG5:
            return CodePage::kBig5;
        default:
            return CodePage::kUtf8;
    }
}

std::u16string Decode(int charset, std::string_view bytes) {
    if (charset != KCHARSET_UTF16LE) return platform::ToUtf16(CodePageOf(charset), bytes);
    // Every supported system is little-endian, but the caller's bytes need not be aligned.
    std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
    bytes.copy(reinterpret_cast<char*>(units.data()), units.size() * sizeof(char16_t));
    return units;
}

std::string Encode(int charset, std::u16string_view units) {
    if (charset != KCHARSET_UTF16LE) return platform::FromUtf16(CodePageOf(charset), units);
    return {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t)};
}

}  // namespace

int KCharsetConv::SetCP(int from, int to) {
    if (!IsCharset(from) || !IsCharset(to) || from == to) return -1;
    m_nFrom = from;
    m_nTo = to;
    return 0;
}

int KCharsetConv::Conv(const char* in, int inLen, char* out, int outSize) const {
    const std::string_view input(in, std::max(inLen, 0));
    const std::size_t room = std::max(outSize, 0);
    if (m_nFrom == m_nTo) return static_cast<int>(input.copy(out, room));

    const std::string output = Encode(m_nTo, Decode(m_nFrom, input));
    if (output.empty() || output.size() > room) {
        return m_nFrom == KCHARSET_UTF16LE || m_nTo == KCHARSET_UTF16LE ? 0 : -1;
    }
    return static_cast<int>(output.copy(out, room));
}

}  // namespace kmr

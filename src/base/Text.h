#pragma once

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string_view>

#include <kmr/KStr.h>

namespace kmr {

/// All the bytes of a string.
inline std::string_view View(const KStr& s) {
    return {s.c_str() ? s.c_str() : "", static_cast<std::size_t>(s.length())};
}

/// A C string; null reads as empty.
inline std::string_view View(const char* s) {
    return s ? s : "";
}

/// At most `len` bytes of a C string, all of it when `len` is negative.
std::string_view View(const char* s, int len);

inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

/// `text` without the leading bytes that are in `set`.
inline std::string_view SkipLeading(std::string_view text, std::string_view set) {
    return text.substr(std::min(text.find_first_not_of(set), text.size()));
}

constexpr char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// -1, 0 or 1, without regard to ASCII case. Inline, since each header look-up calls it many times.
inline int CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        const auto left = static_cast<unsigned char>(ToLower(a[i]));
        const auto right = static_cast<unsigned char>(ToLower(b[i]));
        if (left != right) return left < right ? -1 : 1;
    }
    return (a.size() > b.size()) - (a.size() < b.size());
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

/// The bytes that KStr::space() accepts, inline for the loops that ask about every byte.
constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\b' || c == '\f';
}

/// `text` without the KStr::space() bytes around it. Inline, as a header's every value is trimmed.
inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

/// The leading decimal number of a text as 32-bit Windows reads it, on every system: 0 when there
/// is none, the nearest limit on overflow, and in the unsigned forms a minus sign wraps around.
int ParseInt(std::string_view text);
unsigned ParseUInt(std::string_view text);
long long ParseInt64(std::string_view text);
unsigned long long ParseUInt64(std::string_view text);
/// The leading decimal real number of a C string, 0 when there is none or `s` is null.
double ParseDouble(const char* s);

/// Stores bytes as they are; the public operations of KStr would stop at a NUL.
struct KStrAccess {
    static void Assign(KStr& s, std::string_view bytes) { Store(s, 0, bytes); }
    static void Append(KStr& s, std::string_view bytes) { Store(s, s.length(), bytes); }
    static int Capacity(const KStr& s) { return s.m_nCapacity; }
    /// Lengthens `s` by `len` bytes, which the caller writes, and returns where they begin.
    static char* Extend(KStr& s, std::size_t len) {
        const int pos = s.length();
        if (len > static_cast<std::size_t>(INT_MAX)) throw std::length_error("KStr too long");
        s.ReplaceTail(pos, nullptr, 0, static_cast<int>(len));
        s.SetLength(pos + static_cast<int>(len));
        return s.m_pText + pos;
    }

private:
    static void Store(KStr& s, int pos, std::string_view bytes) {
        const int len = static_cast<int>(bytes.size());
        s.ReplaceTail(pos, bytes.data(), len, len);
    }
};

inline KStr ToStr(std::string_view bytes) {
    KStr s;
    KStrAccess::Assign(s, bytes);
    return s;
}

}  // namespace kmr

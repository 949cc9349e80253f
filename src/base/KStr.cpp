#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <kmr/KStr.h>

#include "base/Text.h"

namespace kmr {
namespace {

constexpr int kNumberSize = 32;

/// The buffer of every string of capacity 1. It is never written to.
char g_emptyBuffer[1] = {};

int Size(std::string_view text) {
    return static_cast<int>(text.size());
}

int Offset(std::size_t position) {
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

int Compare(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

/// The first `n` bytes of `text`, all of it when `n` is negative.
std::string_view Head(std::string_view text, int n) {
    return n < 0 ? text : text.substr(0, n);
}

/// The bytes needed for two texts and a NUL.
int RoomFor(int first, int second) {
    if (second >= INT_MAX - first) throw std::length_error("KStr too long");
    return first + second + 1;
}

KStr Concatenate(std::string_view a, std::string_view b) {
    KStr sum;
    sum.reserve(RoomFor(Size(a), Size(b)));
    KStrAccess::Append(sum, a);
    KStrAccess::Append(sum, b);
    return sum;
}

/// Formats into a buffer of its own, since the arguments may point into `target`.
KMR_PRINTF(3, 0)
void Format(KStr& target, void (*store)(KStr&, std::string_view), const char* fmt, va_list args) {
    if (!fmt) return;

    char text[512];
    va_list firstTry;
    va_copy(firstTry, args);
    const int len = std::vsnprintf(text, sizeof(text), fmt, firstTry);
    va_end(firstTry);
    if (len < 0) return;

    const auto size = static_cast<std::size_t>(len);
    if (size < sizeof(text)) return store(target, {text, size});
    std::string longText(size, '\0');
    std::vsnprintf(longText.data(), size + 1, fmt, args);
    store(target, longText);
}

}  // namespace

KStr::KStr() noexcept : m_pText(g_emptyBuffer), m_nCapacity(1) {}

KStr::KStr(const char* s, int len) {
    assign(s, len);
}

KStr::KStr(const KStr& other) {
    assign(other);
}

KStr::KStr(KStr&& other) noexcept : KStr() {
    *this = std::move(other);
}

KStr::~KStr() {
    if (m_nCapacity > 1) delete[] m_pText;
}

KStr& KStr::operator=(KStr&& other) noexcept {
    if (this == &other) return *this;
    if (other.m_pText) {
        std::swap(m_pText, other.m_pText);
        std::swap(m_nLength, other.m_nLength);
        std::swap(m_nCapacity, other.m_nCapacity);
        other.SetLength(0);
    } else {
        SetLength(0);
    }
    return *this;
}

int KStr::reserve(int n) {
    if (n < 1) return -1;
    ReplaceTail(m_nLength, "", 0, std::max(n - 1 - m_nLength, 0));
    return m_nCapacity;
}

void KStr::ReplaceTail(int pos, const char* bytes, int len, int room) {
    const int needed = RoomFor(pos, room);
    std::unique_ptr<char[]> outgrown;  // freed last, since `bytes` may point into it
    if (needed > m_nCapacity && needed > 1) {
        const int capacity = std::max(needed, m_nCapacity > INT_MAX / 2 ? 0 : 2 * m_nCapacity);
        char* text = new char[capacity];
        std::copy_n(m_pText, pos, text);
        if (m_nCapacity > 1) outgrown.reset(m_pText);
        m_pText = text;
        m_nCapacity = capacity;
    }
    if (len > 0) std::memmove(m_pText + pos, bytes, len);
    SetLength(pos + len);
}

void KStr::SetLength(int len) {
    m_nLength = len;
    if (m_nCapacity > 1) {
        m_pText[len] = '\0';
    } else {
        m_pText = g_emptyBuffer;
        m_nCapacity = 1;
    }
}

KStr& KStr::assign(const char* s, int len) {
    if (!s || s == m_pText) return *this;
    const int taken = Size(View(s, len));
    ReplaceTail(0, s, taken, std::max(taken, len));
    return *this;
}

KStr& KStr::assign(const KStr& other) {
    KStrAccess::Assign(*this, View(other));
    return *this;
}

KStr& KStr::append(const char* s, int len) {
    if (!s || len == 0) return *this;
    const int taken = Size(View(s, len));
    ReplaceTail(m_nLength, s, taken, std::max(taken, len));
    return *this;
}

KStr& KStr::append(const KStr& other) {
    if (!other.empty()) KStrAccess::Append(*this, View(other));
    return *this;
}

KStr& KStr::assignfmt(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Format(*this, KStrAccess::Assign, fmt, args);
    va_end(args);
    return *this;
}

KStr& KStr::appendfmt(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Format(*this, KStrAccess::Append, fmt, args);
    va_end(args);
    return *this;
}

KStr& KStr::setValue(double value) {
    char text[kNumberSize];
    return assign(dtoa(value, text));
}

KStr& KStr::setValue(long long value) {
    char text[kNumberSize];
    return assign(i64toa(value, text));
}

KStr& KStr::setValue(int value) {
    return setValue(static_cast<long long>(value));
}

int KStr::insert(int pos, const char* s) {
    if (pos < 0 || pos > m_nLength) return -1;
    const int oldLength = m_nLength;
    if (View(s).empty()) return 0;
    append(s);
    std::rotate(m_pText + pos, m_pText + oldLength, m_pText + m_nLength);
    return 0;
}

int KStr::insert(int pos, const KStr& s) {
    return insert(pos, s.c_str());
}

int KStr::erase(int pos, int n) {
    if (pos < 0 || pos > m_nLength || n < 0) return -1;
    const int removed = std::min(n, m_nLength - pos);
    if (removed == 0) return 0;
    const int rest = m_nLength - pos - removed;
    ReplaceTail(pos, m_pText + pos + removed, rest, rest);
    return 0;
}

int KStr::toupper() {
    std::transform(m_pText, m_pText + m_nLength, m_pText, [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return 0;
}

int KStr::tolower() {
    std::transform(m_pText, m_pText + m_nLength, m_pText, ToLower);
    return 0;
}

KStr KStr::substr(int pos, int n) const {
    if (pos < 0 || pos >= m_nLength || n <= 0) return {};
    return ToStr(View(m_pText + pos, std::min(n, m_nLength - pos)));
}

int KStr::findstr(const char* s) const {
    return View(s).empty() ? -1 : Offset(View(*this).find(s));
}

int KStr::findcasestr(const char* s) const {
    const std::string_view text = View(*this);
    const std::string_view wanted = View(s);
    if (wanted.empty()) return -1;
    const auto found = std::search(text.begin(), text.end(), wanted.begin(), wanted.end(),
                                   [](char a, char b) { return ToLower(a) == ToLower(b); });
    return found == text.end() ? -1 : static_cast<int>(found - text.begin());
}

int KStr::findchar(int ch) const {
    if (empty()) return -1;
    return Offset(std::string_view(m_pText, m_nLength + 1).find(static_cast<char>(ch)));
}

int KStr::countaccept(const char* set) const {
    return empty() || View(set).empty() ? 0 : static_cast<int>(std::strspn(m_pText, set));
}

int KStr::countreject(const char* set) const {
    return empty() || View(set).empty() ? 0 : static_cast<int>(std::strcspn(m_pText, set));
}

int KStr::cmp(const KStr& other) const {
    return Compare(View(*this), View(other));
}

int KStr::cmp(const char* s, int n) const {
    if (!s || n == 0) return empty() ? 0 : 1;
    return Compare(Head(View(*this), n), View(s, n));
}

int KStr::casecmp(const KStr& other) const {
    return CompareNoCase(View(*this), View(other));
}

int KStr::casecmp(const char* s, int n) const {
    if (!s) return empty() ? 0 : 1;
    return CompareNoCase(Head(View(*this), n), View(s, n));
}

int KStr::strcpy_x(char* dst, int size, const char* src) {
    if (!dst || size < 1 || !src) return 0;
    const int len = Size(View(src, size - 1));
    std::memmove(dst, src, len);
    dst[len] = '\0';
    return len;
}

int KStr::strcat_x(char* dst, int size, const char* src) {
    if (!dst || size < 1 || !src) return 0;
    const int len = Size(View(dst, size));
    if (len >= size - 1) return 0;
    return len + strcpy_x(dst + len, size - len, src);
}

int KStr::sprintf_x(char* dst, int size, const char* fmt, ...) {
    if (!dst || size < 1 || !fmt) return 0;
    va_list args;
    va_start(args, fmt);
    const int len = std::vsnprintf(dst, size, fmt, args);
    va_end(args);
    if (len < 0) dst[0] = '\0';
    return std::clamp(len, 0, size - 1);
}

char* KStr::strncpy(char* dst, const char* src, int n) {
    return std::strncpy(dst, src, std::max(n, 0));
}

int KStr::strcmp(const char* a, const char* b) {
    return Compare(a, b);
}

int KStr::strncmp(const char* a, const char* b, int n) {
    return Compare(View(a, n), View(b, n));
}

int KStr::stricmp(const char* a, const char* b) {
    return CompareNoCase(a, b);
}

int KStr::strnicmp(const char* a, const char* b, int n) {
    return CompareNoCase(View(a, n), View(b, n));
}

int KStr::atoi(const char* s) {
    return ParseInt(View(s));
}

long long KStr::atoi64(const char* s) {
    return ParseInt64(View(s));
}

double KStr::atod(const char* s) {
    return ParseDouble(s);
}

char* KStr::itoa(int value, char* buf) {
    return i64toa(value, buf);
}

char* KStr::i64toa(long long value, char* buf) {
    *std::to_chars(buf, buf + kNumberSize, value).ptr = '\0';
    return buf;
}

char* KStr::dtoa(double value, char* buf) {
    std::snprintf(buf, kNumberSize, "%g", value);
    return buf;
}

bool KStr::space(char c) {
    return IsSpace(c);
}

KStr KStr::trim(const char* s, int len) {
    return ToStr(Trim(View(s, len)));
}

KStr operator+(const KStr& a, const KStr& b) {
    return Concatenate(View(a), View(b));
}

KStr operator+(const KStr& a, const char* b) {
    return Concatenate(View(a), View(b));
}

// clang-format off
bool operator==(const KStr& a, const KStr& b) { return a.cmp(b) == 0; }
bool operator!=(const KStr& a, const KStr& b) { return a.cmp(b) != 0; }
bool operator< (const KStr& a, const KStr& b) { return a.cmp(b) <  0; }
bool operator<=(const KStr& a, const KStr& b) { return a.cmp(b) <= 0; }
bool operator> (const KStr& a, const KStr& b) { return a.cmp(b) >  0; }
bool operator>=(const KStr& a, const KStr& b) { return a.cmp(b) >= 0; }
bool operator==(const KStr& a, const char* b) { return a.cmp(b) == 0; }
bool operator!=(const KStr& a, const char* b) { return a.cmp(b) != 0; }
bool operator< (const KStr& a, const char* b) { return a.cmp(b) <  0; }
bool operator<=(const KStr& a, const char* b) { return a.cmp(b) <= 0; }
bool operator> (const KStr& a, const char* b) { return a.cmp(b) >  0; }
bool operator>=(const KStr& a, const char* b) { return a.cmp(b) >= 0; }
// clang-format on

}  // namespace kmr

#pragma once

#include <cstring>

#include <kmr/KExport.h>

namespace kmr {

/// A growable, NUL-terminated string of bytes, for one thread at a time.
///
/// Text taken from a `const char*` ends at its first NUL, even when a length is given; a negative
/// length means "all of it". Between two KStr the whole length counts, zero bytes included. Case
/// and white space are those of ASCII. An argument may point into the string itself.
class KMR_API KStr {
public:
    KStr() noexcept;
    /// A null `s` gives a string without a buffer: it reads as empty, but c_str() is null.
    KStr(const char* s, int len = -1);
    KStr(const KStr& other);
    /// Leaves `other` empty.
    KStr(KStr&& other) noexcept;
    ~KStr();

    /// Makes room for `n` bytes, the NUL included, at least doubling the capacity when it grows.
    /// Returns the capacity, or -1 when `n` is below 1.
    int reserve(int n);

    const char* c_str() const { return m_pText; }
    int length() const { return m_nLength; }
    bool empty() const { return m_nLength == 0; }
    /// The byte at `i`, or NUL outside the string.
    char operator[](int i) const { return i >= 0 && i < m_nLength ? m_pText[i] : '\0'; }

    /// A null `s`, or the string's own c_str(), changes nothing.
    KStr& assign(const char* s, int len = -1);
    KStr& assign(const KStr& other);
    KStr& operator=(const char* s) { return assign(s); }
    KStr& operator=(const KStr& other) { return this == &other ? *this : assign(other); }
    KStr& operator=(KStr&& other) noexcept;

    /// A null `s` changes nothing.
    KStr& append(const char* s, int len = -1);
    KStr& append(const KStr& other);
    KStr& operator+=(const char* s) { return append(s); }
    KStr& operator+=(const KStr& other) { return append(other); }

    /// printf into the string, or onto its end. A null `fmt` or a formatting error changes nothing.
    KStr& assignfmt(const char* fmt, ...) KMR_PRINTF(2, 3);
    KStr& appendfmt(const char* fmt, ...) KMR_PRINTF(2, 3);

    /// Stores the number's text: "%g" for a double, decimal otherwise.
    KStr& setValue(double value);
    KStr& setValue(long long value);
    KStr& setValue(int value);

    /// Inserts `s`, up to its first NUL, before `pos`. Returns 0, or -1 when `pos` lies outside 0
    /// to length().
    int insert(int pos, const char* s);
    int insert(int pos, const KStr& s);
    /// Removes up to `n` bytes at `pos`. Returns 0, or -1 for a bad position or a negative count.
    int erase(int pos, int n);
    /// Change the case of the letters in place. Return 0.
    int toupper();
    int tolower();

    /// Up to `n` bytes from `pos`, ending at a NUL; empty when there are none.
    KStr substr(int pos, int n) const;
    /// The offset of the first occurrence, or -1. A null or empty `s` is never found.
    int findstr(const char* s) const;
    int findcasestr(const char* s) const;
    /// The offset of the first byte `ch`, or -1. In a non-empty string 0 finds the terminator.
    int findchar(int ch) const;
    /// The length of the leading run of bytes in, or not in, `set`; 0 for a null or empty set.
    int countaccept(const char* set) const;
    int countreject(const char* set) const;

    /// Three-way comparisons by unsigned bytes: -1, 0 or 1. With `n`, at most `n` bytes count.
    /// A null `s` is the empty text, and so is any `s` for cmp() with an `n` of 0.
    int cmp(const KStr& other) const;
    int cmp(const char* s, int n = -1) const;
    int casecmp(const KStr& other) const;
    int casecmp(const char* s, int n = -1) const;

    /// The leading decimal number, 0 when there is none. Integers saturate.
    int asInt() const { return atoi(m_pText); }
    long long asInt64() const { return atoi64(m_pText); }
    double asDouble() const { return atod(m_pText); }

    /// Copy, append or print into a buffer of `size` bytes, cutting the text to fit and always
    /// terminating it. They return the length of the result, or 0 for a null argument, a `size`
    /// below 1 and, in strcat_x(), a buffer that is full already.
    static int strcpy_x(char* dst, int size, const char* src);
    static int strcat_x(char* dst, int size, const char* src);
    static int sprintf_x(char* dst, int size, const char* fmt, ...) KMR_PRINTF(3, 4);

    /// Like their namesakes in the C library, the same on every system. No argument may be null.
    static char* strncpy(char* dst, const char* src, int n);
    static int strcmp(const char* a, const char* b);
    static int strncmp(const char* a, const char* b, int n);
    static int stricmp(const char* a, const char* b);
    static int strnicmp(const char* a, const char* b, int n);
    // Inline, because some C libraries define these two names as macros.
    static int strcasecmp(const char* a, const char* b) { return stricmp(a, b); }
    static int strncasecmp(const char* a, const char* b, int n) { return strnicmp(a, b, n); }

    /// The leading decimal number of `s`, 0 when there is none or `s` is null. Integers saturate.
    static int atoi(const char* s);
    static long long atoi64(const char* s);
    static double atod(const char* s);

    /// Write the number's text into `buf`, for which 32 bytes are enough, and return `buf`.
    static char* itoa(int value, char* buf);
    static char* i64toa(long long value, char* buf);
    static char* dtoa(double value, char* buf);

    /// True for blank, tab, CR, LF, backspace and form feed.
    static bool space(char c);
    /// The first `len` bytes of `s` without the white space around them.
    static KStr trim(const char* s, int len = -1);

private:
    friend struct KStrAccess;

    /// Replaces everything from `pos` on by `len` bytes, with room for at least `room` of them.
    void ReplaceTail(int pos, const char* bytes, int len, int room);
    void SetLength(int len);

    // A string of capacity 1 can only be empty, so all of them share one constant buffer.
    char* m_pText = nullptr;
    int m_nLength = 0;
    int m_nCapacity = 0;
};

KMR_API KStr operator+(const KStr& a, const KStr& b);
KMR_API KStr operator+(const KStr& a, const char* b);

/// The order of KStr::cmp(). A null pointer compares as the empty text.
KMR_API bool operator==(const KStr& a, const KStr& b);
KMR_API bool operator!=(const KStr& a, const KStr& b);
KMR_API bool operator<(const KStr& a, const KStr& b);
KMR_API bool operator<=(const KStr& a, const KStr& b);
KMR_API bool operator>(const KStr& a, const KStr& b);
KMR_API bool operator>=(const KStr& a, const KStr& b);
KMR_API bool operator==(const KStr& a, const char* b);
KMR_API bool operator!=(const KStr& a, const char* b);
KMR_API bool operator<(const KStr& a, const char* b);
KMR_API bool operator<=(const KStr& a, const char* b);
KMR_API bool operator>(const KStr& a, const char* b);
KMR_API bool operator>=(const KStr& a, const char* b);

/// Orders strings without regard to case, as the key order of a map.
struct KMR_API KStrCaseCompare {
    bool operator()(const KStr& a, const KStr& b) const { return a.casecmp(b) < 0; }
};

}  // namespace kmr

#pragma once

#include <kmr/KExport.h>

namespace kmr {

enum kmr_charset_e {
    KCHARSET_UTF8 = 1,
    KCHARSET_UTF16LE = 2,
    KCHARSET_GB2312 = 3,
    KCHARSET_GBK = 4,
    KCHARSET_GB18030 = 5,
    KCHARSET_BIG5 = 6,
};

/// Converts text from one kmr_charset_e to another. Any number of threads may call Conv() at once.
class KMR_API KCharsetConv {
public:
    /// A pair that SetCP() would refuse gives a converter that copies as many bytes as fit.
    explicit KCharsetConv(int from = KCHARSET_UTF8, int to = KCHARSET_UTF16LE) { SetCP(from, to); }

    /// Returns 0, or -1 without a change when an id is unknown or the two are equal.
    int SetCP(int from, int to);

    /// Converts `inLen` bytes into a buffer of `outSize` bytes, adding no NUL; a negative length
    /// counts as 0. Malformed input, and what the target cannot hold, becomes "?" or U+FFFD.
    /// Returns the number of bytes written. When there is no output or it does not fit, nothing is
    /// written and the result is 0 if one side is UTF-16LE, else -1.
    int Conv(const char* in, int inLen, char* out, int outSize) const;

private:
    int m_nFrom = 0;
    int m_nTo = 0;
};

}  // namespace kmr

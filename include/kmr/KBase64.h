#pragma once

#include <kmr/KExport.h>
#include <kmr/KStr.h>

namespace kmr {

/// Base64 of RFC 4648: the standard alphabet, padded with "=". Any thread may call it.
///
/// A text to decode has a length that is a multiple of 4 and is read up to its first "=" or NUL.
/// Any other character outside the alphabet, white space included, makes it malformed.
class KMR_API KBase64 {
public:
    /// The text for all bytes of `in`, zero bytes included.
    static KStr Encode(const KStr& in);
    /// The bytes that `in` stands for, or an empty string when it is malformed.
    static KStr Decode(const KStr& in);

    /// The same from `inLen` bytes into a buffer of `outSize` bytes. A NUL follows the output if
    /// there is room for it. They return the length of the output, or -1 for a buffer that is too
    /// small, a negative length or a malformed text.
    static int Encode(const char* in, int inLen, char* out, int outSize);
    static int Decode(const char* in, int inLen, char* out, int outSize);
};

}  // namespace kmr

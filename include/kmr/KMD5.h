#pragma once

#include <array>
#include <cstdint>

#include <kmr/KExport.h>
#include <kmr/KStr.h>

namespace kmr {

/// The MD5 digest of RFC 1321, for protocols that ask for it: it does not resist forgery.
/// One thread at a time feeds an object; a copy continues from the same point.
class KMR_API KMD5 {
public:
    KMD5() { Init(); }

    /// Starts a new digest.
    void Init();
    /// Hashes `len` more bytes; a negative `len` counts as 0.
    void Update(const char* data, int len);
    /// Finish the digest, as 16 bytes or as 32 upper-case hexadecimal digits.
    /// Call Init() before using the object again.
    void Final(char digest[16]);
    void Final(KStr* hex);

    /// The digest of `len` bytes in one call.
    static void Digest(const char* data, int len, char digest[16]);
    static void Digest(const char* data, int len, KStr* hex);

protected:
    /// Compresses one block into the chaining words.
    void transform(const unsigned char block[64]);
    /// Between words and their `len` little-endian bytes; a started word counts whole.
    static void encode(unsigned char* out, const unsigned* in, int len);
    static void decode(unsigned* out, const unsigned char* in, int len);

private:
    int BytesHeld() const;

    std::array<unsigned, 4> m_chain{};
    std::uint64_t m_nBits = 0;
    std::array<unsigned char, 64> m_block{};  // the bytes of the incomplete block
};

}  // namespace kmr

#pragma once

#include <cstdint>
#include <vector>

#include <kmr/KDMI.h>

namespace kmr {

enum DmiError {
    kDmiNoError = 0,
    kDmiOtherType = 1002,
    kDmiNoSuchField = 1003,
    kDmiTooShort = 1010,
    kDmiUuidAbsent = 1011,
    kDmiUuidUnset = 1012,
    kDmiNoLibrary = 1013,
    kDmiNoFunction = 1014,
};

inline constexpr DMIType kDmiEndOfTable = 127;

inline std::uint32_t ReadLittleEndian(const std::uint8_t* bytes, int size) {
    std::uint32_t value = 0;
    while (size-- > 0) value = value << 8 | bytes[size];
    return value;
}

struct KDMIAccess {
    /// Makes the decoder read `raw` instead of the machine's table. Like that, it starts with an
    /// 8-byte header whose second half counts the bytes that follow.
    static void SetTable(KDMI& dmi, const std::vector<std::uint8_t>& raw) { dmi.AdoptTable(raw); }
};

}  // namespace kmr

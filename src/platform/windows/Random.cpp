#include "platform/Random.h"

#include <windows.h>

#include <bcrypt.h>

namespace kmr::platform {

bool FillRandom(char* bytes, std::size_t size) {
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace kmr::platform

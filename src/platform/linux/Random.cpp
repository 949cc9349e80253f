#include "platform/Random.h"

#include <unistd.h>

namespace kmr::platform {

bool FillRandom(char* bytes, std::size_t size) {
    return getentropy(bytes, size) == 0;
}

}  // namespace kmr::platform

#pragma once

#include <cstddef>

namespace kmr::platform {

/// Fills up to 256 bytes from the system's secure random source. Returns false when there is none.
[[nodiscard]] bool FillRandom(char* bytes, std::size_t size);

}  // namespace kmr::platform

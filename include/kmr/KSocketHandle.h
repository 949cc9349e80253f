#pragma once

#include <cstdint>

namespace kmr {

/// A socket of the system: a SOCKET on Windows, a descriptor elsewhere.
#ifdef _WIN32
using KSocketHandle = std::uintptr_t;
#else
using KSocketHandle = int;
#endif

}  // namespace kmr

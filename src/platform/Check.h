#pragma once

#include <cstdio>
#include <cstdlib>

/// KMR_CHECK(condition) states what the library's own code never lets happen: a step of a state
/// machine from a state it cannot start in, a count below zero, a post to a record that is gone.
/// Debug and sanitizer builds print the place and the condition and stop the process at once, so
/// a broken rule shows where it breaks; release builds compile the condition but never run it.
#ifdef NDEBUG
#define KMR_CHECK(condition) static_cast<void>(sizeof(!(condition)))
#else
#define KMR_CHECK(condition)            \
    ((condition) ? static_cast<void>(0) \
                 : ::kmr::platform::CheckFailed(#condition, __FILE__, __LINE__))
#endif

namespace kmr::platform {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kmr::platform

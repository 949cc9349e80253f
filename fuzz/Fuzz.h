#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kmr::fuzz {

/// What each program defines. `input` ends where its allocation does, with no NUL behind it.
void Run(std::string_view input);

/// Makes a finding of a broken promise that no sanitizer would notice.
inline void Require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "Broken: %s\n", promise);
    std::abort();
}

}  // namespace kmr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kmr::fuzz::Run({reinterpret_cast<const char*>(data), size});
    return 0;
}

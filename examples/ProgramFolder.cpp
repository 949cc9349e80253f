/*
 * Asks the system for the path of the running executable and cuts it at the last separator.
 */
#include "ProgramFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>

std::string ProgramFolder() {
    std::array<char, 4096> path{};
#ifdef _WIN32
    const auto length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    constexpr char kSeparators[] = "\\/";
#else
    // readlink() writes no NUL, so the returned length alone marks the end of the path.
    const auto length = readlink("/proc/self/exe", path.data(), path.size());
    constexpr char kSeparators[] = "/";
#endif
    // A path that fills the buffer may have been cut.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    const std::string program(path.data(), static_cast<std::size_t>(length));
    // "/opt/app/echo_host" gives "/opt/app".
    return program.substr(0, program.find_last_of(kSeparators));
}

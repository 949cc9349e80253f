#include "platform/Console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kmr::platform {
namespace {

std::mutex g_lock;  // guards the next two
std::optional<termios> g_savedMode;
std::optional<std::string> g_title;

void RestoreTerminal() {
    const std::lock_guard guard(g_lock);
    if (g_savedMode) tcsetattr(STDIN_FILENO, TCSANOW, &*g_savedMode);
    g_savedMode.reset();
}

/// Makes a terminal hand over single keys without echo. Gives the key that ends its input.
std::optional<char> PrepareTerminal() {
    const std::lock_guard guard(g_lock);
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return std::nullopt;

    // The process may exit on another thread while this one waits for a key.
    [[maybe_unused]] static const int registered = std::atexit(RestoreTerminal);
    if (!g_savedMode) g_savedMode = mode;
    mode.c_lflag &= ~(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    return static_cast<char>(mode.c_cc[VEOF]);
}

}  // namespace

std::optional<char> ReadKey() {
    const std::optional<char> endKey = PrepareTerminal();
    char key = 0;
    ssize_t count = 0;
    while ((count = read(STDIN_FILENO, &key, 1)) < 0 && errno == EINTR) continue;
    RestoreTerminal();
    if (count != 1 || key == endKey) return std::nullopt;
    return key;
}

std::string ReadWindowTitle() {
    const std::lock_guard guard(g_lock);
    return g_title.value_or(program_invocation_short_name);
}

void WriteWindowTitle(const char* title) {
    const std::lock_guard guard(g_lock);
    g_title = title;
    if (!isatty(STDOUT_FILENO)) return;
    std::printf("\033]2;%s\a", title);
    std::fflush(stdout);
}

}  // namespace kmr::platform

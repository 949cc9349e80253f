#include "platform/Console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/Mutex.h"

namespace kmr::platform {
namespace {

Mutex g_lock;
std::optional<termios> g_savedMode KMR_GUARDED_BY(g_lock);
std::optional<std::string> g_title KMR_GUARDED_BY(g_lock);

std::atomic<void (*)()> g_stop{nullptr};
static_assert(decltype(g_stop)::is_always_lock_free, "read in a signal handler");

void OnStopRequest(int /*signal*/) {
    if (const auto stop = g_stop.load()) stop();
}

void RestoreTerminal() {
    const Locked guard(g_lock);
    if (g_savedMode) tcsetattr(STDIN_FILENO, TCSANOW, &*g_savedMode);
    g_savedMode.reset();
}

/// Makes a terminal hand over single keys without echo. Gives the key that ends its input.
std::optional<char> PrepareTerminal() {
    const Locked guard(g_lock);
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
    const Locked guard(g_lock);
    return g_title.value_or(program_invocation_short_name);
}

void WriteWindowTitle(const char* title) {
    const Locked guard(g_lock);
    g_title = title;
    if (!isatty(STDOUT_FILENO)) return;
    std::printf("\033]2;%s\a", title);
    std::fflush(stdout);
}

bool InputIsConsole() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void CatchStopRequests(void (*stop)()) {
    g_stop = stop;
    struct sigaction action {};
    action.sa_handler = OnStopRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

}  // namespace kmr::platform

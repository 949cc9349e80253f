#include "StopRequest.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <thread>

#include <kmr/KThread.h>

namespace {

constexpr int kPollMs = 50;

std::atomic<bool> g_stop{false};

bool InputIsTerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
#else
    // A background job that touched the terminal would be suspended.
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
#endif
}

}  // namespace

void CatchStopSignals() {
    for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { g_stop = true; });
}

void AwaitStopRequest(const std::shared_ptr<kmr::KMsgBus>& bus) {
    if (InputIsTerminal()) {
        // Nothing interrupts the wait for a key. After a signal this thread ends with the process,
        // and holds the bus until then.
        std::thread([console = bus]() mutable {
            console->IntoKernelConsole();
            console.reset();
            g_stop = true;
        }).detach();
    }
    while (!g_stop) kmr::KThread::SleepMs(kPollMs);
}

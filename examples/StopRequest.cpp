#include "StopRequest.h"

#include <atomic>
#include <thread>

#include <kmr/KThread.h>

#include "platform/Console.h"

namespace {

constexpr int kPollMs = 50;

std::atomic<bool> g_stop{false};

}  // namespace

void CatchStopSignals() {
    kmr::platform::CatchStopRequests([] { g_stop = true; });
}

void AwaitStopRequest(const std::shared_ptr<kmr::KMsgBus>& bus) {
    if (kmr::platform::InputIsConsole()) {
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

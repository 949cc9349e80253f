#include <chrono>
#include <system_error>

#include <kmr/KStr.h>
#include <kmr/KThread.h>

#include "base/Tick.h"
#include "platform/Clock.h"
#include "platform/Crash.h"
#include "platform/Thread.h"

namespace kmr {
namespace {

constexpr int kErrCannotStart = -11;
constexpr int kHeartbeatPauseMs = 10;

}  // namespace

KThread::KThread(const KThread& other) {
    SetThreadName(other.m_szName);
}

KThread& KThread::operator=(const KThread& other) {
    if (this != &other) SetThreadName(other.m_szName);
    return *this;
}

KThread::~KThread() {
    KThread::SignalStop();
    Join();
}

int KThread::Start() {
    if (!IsIdle()) return -1;
    m_nState = THREAD_STATE_RUNNING;
    try {
        m_thread = std::thread(s_ThreadProc, this);
    } catch (const std::system_error&) {
        m_nState = THREAD_STATE_IDLE;
        return kErrCannotStart;
    }
    return 0;
}

int KThread::SignalStop() {
    int running = THREAD_STATE_RUNNING;
    m_nState.compare_exchange_strong(running, THREAD_STATE_STOPPING);
    return 0;
}

int KThread::Stop() {
    if (IsIdle()) return 0;
    SignalStop();
    Join();
    return 0;
}

void KThread::Join() {
    if (m_thread.joinable()) m_thread.join();
    m_nState = THREAD_STATE_IDLE;
}

/// Lets the thread outlive this object, if it is the calling one and so cannot be joined.
bool KThread::DetachIfCalling() {
    if (m_thread.get_id() != std::this_thread::get_id()) return false;
    m_thread.detach();
    return true;
}

void KThread::SetThreadName(const char* name) {
    KStr::strcpy_x(m_szName, sizeof(m_szName), name);
}

void KThread::SleepMs(int ms) {
    if (ms <= 0) return std::this_thread::yield();

    // Windows may end a sleep up to one clock tick early.
    const std::uint32_t start = platform::SystemTick();
    int rest = ms;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(rest));
        rest = ms - TicksBetween(start, platform::SystemTick());
    } while (rest > 0 && rest < ms);
}

int KThread::run() {
    while (IsRunning()) {
        const int result = heartbeat();
        if (result < 0) {
            KThread::SignalStop();
            return result;
        }
        if (result == 0) SleepMs(kHeartbeatPauseMs);
    }
    return 0;
}

int KThread::heartbeat() {
    return 0;
}

unsigned KThread::s_ThreadProc(void* thread) {
    auto* self = static_cast<KThread*>(thread);
    platform::ReserveCrashStack();
    if (self->m_szName[0] != '\0') self->SetThreadNameInside(self->m_szName);
    self->run();
    return 0;
}

void KThread::SetThreadNameInside(const char* name) {
    platform::NameCurrentThread(name);
}

}  // namespace kmr

#include <chrono>
#include <string>
#include <system_error>

#include <kmr/KStr.h>
#include <kmr/KThread.h>

#include "base/Mutex.h"
#include "base/Tick.h"
#include "platform/Clock.h"
#include "platform/Condition.h"
#include "platform/Crash.h"
#include "platform/Thread.h"

namespace kmr {
namespace {

constexpr int kErrCannotStart = -11;
constexpr int kHeartbeatPauseMs = 10;

/// Holds a new thread back until the thread that starts it is done with the object, which the new
/// thread may destroy at once.
class Handover {
public:
    void Give() {
        const Locked guard(m_lock);
        m_bGiven = true;
        m_given.NotifyAll();
    }

    void Take() {
        Locked guard(m_lock);
        m_given.Wait(guard, -1, [this]() KMR_REQUIRES(m_lock) { return m_bGiven; });
    }

private:
    Mutex m_lock;
    platform::Condition m_given;
    bool m_bGiven KMR_GUARDED_BY(m_lock) = false;
};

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
    m_pAbandoned = std::make_shared<std::atomic<bool>>(false);
    const auto handover = std::make_shared<Handover>();
    try {
        // The thread takes a copy of its name, which SetThreadName() may change meanwhile.
        m_thread = std::thread([this, handover, name = std::string(m_szName)] {
            handover->Take();
            if (!name.empty()) SetThreadNameInside(name.c_str());
            s_ThreadProc(this);
        });
    } catch (const std::system_error&) {
        m_nState = THREAD_STATE_IDLE;
        return kErrCannotStart;
    }
    handover->Give();  // from here on, the thread may destroy the object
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
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // The thread cannot wait for itself, so it outlives the object.
        *m_pAbandoned = true;
        m_thread.detach();
    } else if (m_thread.joinable()) {
        m_thread.join();
    }
    m_nState = THREAD_STATE_IDLE;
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
    const Abandonment abandoned = OwnAbandonment();
    while (IsRunning()) {
        const int result = heartbeat();
        if (*abandoned) return result;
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
    platform::ReserveCrashStack();
    static_cast<KThread*>(thread)->run();
    return 0;
}

void KThread::SetThreadNameInside(const char* name) {
    platform::NameCurrentThread(name);
}

}  // namespace kmr

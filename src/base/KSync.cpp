#include <chrono>
#include <utility>

#include <kmr/KSync.h>

namespace kmr {

KEvent::KEvent() : m_pWake(std::make_unique<std::condition_variable_any>()) {}

KEvent::~KEvent() {
    // Windows ends the threads of an exiting process before it destroys the statics of a DLL, and
    // destroying the condition would wait for ever for one that it has ended in a wait.
    if (m_nWaiters > 0) static_cast<void>(m_pWake.release());
}

int KEvent::SetEvent() {
    const std::lock_guard lock(m_mutex);
    return SetEventInLock();
}

int KEvent::SetEventInLock() {
    m_bSignalled = true;
    m_pWake->notify_one();
    return 0;
}

int KEvent::Wait() {
    return TimedWait(-1);
}

int KEvent::TimedWait(int ms) {
    const std::lock_guard lock(m_mutex);
    return TimedWaitInLock(ms);
}

int KEvent::TimedWaitInLock(int ms) {
    const auto signalled = [this] { return m_bSignalled; };
    ++m_nWaiters;
    if (ms < 0) {
        m_pWake->wait(m_mutex, signalled);
    } else {
        m_pWake->wait_for(m_mutex, std::chrono::milliseconds(ms), signalled);
    }
    --m_nWaiters;
    return std::exchange(m_bSignalled, false) ? 1 : 0;
}

int KEvent::Reset() {
    const std::lock_guard lock(m_mutex);
    m_bSignalled = false;
    return 0;
}

}  // namespace kmr

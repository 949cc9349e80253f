#include <chrono>
#include <utility>

#include <kmr/KSync.h>

namespace kmr {

int KEvent::SetEvent() {
    const std::lock_guard lock(m_mutex);
    return SetEventInLock();
}

int KEvent::SetEventInLock() {
    m_bSignalled = true;
    m_wake.notify_one();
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
    if (ms < 0) {
        m_wake.wait(m_mutex, signalled);
    } else {
        m_wake.wait_for(m_mutex, std::chrono::milliseconds(ms), signalled);
    }
    return std::exchange(m_bSignalled, false) ? 1 : 0;
}

int KEvent::Reset() {
    const std::lock_guard lock(m_mutex);
    m_bSignalled = false;
    return 0;
}

}  // namespace kmr

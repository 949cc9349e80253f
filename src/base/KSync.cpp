#include <utility>

#include <kmr/KSync.h>

#include "base/Mutex.h"
#include "platform/Condition.h"

namespace kmr {

KEvent::KEvent() : m_pWake(std::make_unique<platform::Condition>()) {}

KEvent::~KEvent() = default;

int KEvent::SetEvent() {
    const Locked lock(*this);
    return SetEventInLock();
}

int KEvent::SetEventInLock() {
    m_bSignalled = true;
    m_pWake->NotifyOne();
    return 0;
}

int KEvent::Wait() {
    return TimedWait(-1);
}

int KEvent::TimedWait(int ms) {
    const Locked lock(*this);
    return TimedWaitInLock(ms);
}

int KEvent::TimedWaitInLock(int ms) {
    m_pWake->Wait(m_mutex, ms, [this] { return m_bSignalled; });
    return std::exchange(m_bSignalled, false) ? 1 : 0;
}

int KEvent::Reset() {
    const Locked lock(*this);
    m_bSignalled = false;
    return 0;
}

}  // namespace kmr

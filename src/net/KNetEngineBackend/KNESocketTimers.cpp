#include "net/KNetEngineBackend/KNESocketTimers.h"

#include <algorithm>

#include "base/Mutex.h"
#include "base/Tick.h"
#include "platform/Clock.h"

namespace kmr {

void KNESocketTimers::Arm(KNESocket& socket, int ms) {
    Remove(socket);
    socket.MarkTimerArmed();
    ms = std::max(ms, 0);

    // Deadlines are compared by their distance from now: two of them may lie too far apart.
    const Locked lock(m_wake);
    const std::uint32_t now = platform::Tick();
    const auto last = std::find_if(m_timers.rbegin(), m_timers.rend(), [&](const auto& timer) {
        return TicksBetween(now, timer.deadline) <= ms;
    });
    if (last == m_timers.rend()) m_wake.SetEventInLock();
    m_timers.insert(last.base(), {now + ms, socket.Sid()});
}

void KNESocketTimers::Remove(KNESocket& socket) {
    if (!socket.MarkTimerRemoved()) return;
    const Locked lock(m_wake);
    m_timers.erase(std::find_if(m_timers.begin(), m_timers.end(),
                                [&](const auto& timer) { return timer.sid == socket.Sid(); }));
}

std::optional<unsigned> KNESocketTimers::FirstDue() {
    const Locked lock(m_wake);
    if (TimeToNext() != 0) return std::nullopt;
    return m_timers.front().sid;
}

void KNESocketTimers::WaitForNext() {
    const Locked lock(m_wake);
    m_wake.TimedWaitInLock(TimeToNext());
}

int KNESocketTimers::TimeToNext() {
    if (m_timers.empty()) return -1;
    return std::max(TicksBetween(platform::Tick(), m_timers.front().deadline), 0);
}

}  // namespace kmr

#include <algorithm>

#include <kmr/KTime.h>
#include <kmr/KTimerMgr.h>

#include "base/Tick.h"

// Handlers are always released outside the lock and with both containers intact, because a
// handler's destructor may well destroy its other timers.

namespace kmr {
namespace {

constexpr int kErrCannotStartTimer = -12;
constexpr int kIdCandidates = 10'000;
constexpr int kIdleWaitMs = 1000;

}  // namespace

KTimerMgr::~KTimerMgr() {
    DestroyAllTimers();
    m_runner.SignalStop();
    m_wake.SetEvent();
    m_runner.Stop();
    DestroyAllTimers();  // the last callback may have created more
}

unsigned KTimerMgr::CreateTimer(KTimerHandler* handler) {
    if (!handler) return KTIMER_INVALID_ID;

    KMutexGuard guard(&m_lock);
    for (int i = 0; i < kIdCandidates; ++i) {
        const unsigned id = m_nNextId++;
        if (id == KTIMER_INVALID_ID || m_created.count(id) || FindRunning(id) != m_running.end())
            continue;
        m_created.emplace(id, TimerItem{id, handler});
        return id;
    }
    m_nNextId = 0;
    return KTIMER_INVALID_ID;
}

void KTimerMgr::CreateTimer(KTimerHandler* handler, int ms, unsigned* id) {
    if (!handler || ms < 1 || !id) return;

    KMutexGuard guard(&m_lock);
    *id = CreateTimer(handler);
    StartTimer(*id, ms);
}

int KTimerMgr::StartTimer(unsigned id, int ms) {
    KMutexGuard guard(&m_lock);
    const auto created = m_created.find(id);
    if (ms < 1 || created == m_created.end()) return kErrCannotStartTimer;

    const unsigned now = KTime::GetTick();
    const unsigned due = now + ms;
    m_running.insert(PlaceFor(due, now), {id, created->second.handler, due, ms});
    m_created.erase(created);

    if (m_runner.IsIdle()) m_runner.Start();
    m_wake.SetEvent();
    return 0;
}

int KTimerMgr::PauseTimer(unsigned id) {
    KMutexGuard guard(&m_lock);
    const auto running = FindRunning(id);
    if (running == m_running.end()) return -1;
    m_created.emplace(id, *running);
    m_running.erase(running);
    return 0;
}

int KTimerMgr::DestroyTimer(unsigned id) {
    decltype(m_created)::node_type removed;
    KMutexGuard guard(&m_lock);
    PauseTimer(id);
    removed = m_created.extract(id);
    return removed ? 0 : -1;
}

void KTimerMgr::DestroyAllTimers() {
    decltype(m_created) created;
    TimerList running;
    KMutexGuard guard(&m_lock);
    created.swap(m_created);
    running.swap(m_running);
}

int KTimerMgr::GetTimerNum() {
    KMutexGuard guard(&m_lock);
    return static_cast<int>(m_running.size());
}

int KTimerMgr::runTimer(KThread* thread) {
    // A handler may own the manager, and its owner cannot tell when an expiry has let go of it: the
    // last reference to both may be the one that is dropped here.
    const KThread::Abandonment abandoned = thread->OwnAbandonment();
    while (!*abandoned && !thread->IsStopping()) {
        int waitMs = 0;
        if (const TimerItem expired = TakeExpiry(waitMs); expired.handler) {
            expired.handler->OnTimeout(expired.id);
        } else {
            m_wake.TimedWait(waitMs);
        }
    }
    return 0;
}

/// Schedules the timer that is due anew and returns a copy of it. When none is due, the result has
/// no handler and `waitMs` says when to look again.
KTimerMgr::TimerItem KTimerMgr::TakeExpiry(int& waitMs) {
    KMutexGuard guard(&m_lock);
    const unsigned now = KTime::GetTick();
    waitMs = m_running.empty() ? kIdleWaitMs : TicksBetween(now, m_running.front().due);
    if (waitMs > 0) return {};

    TimerItem& timer = m_running.front();
    unsigned due = timer.due + timer.period;
    if (TicksBetween(now, due) < 0) due = now + timer.period;
    m_running.splice(PlaceFor(due, now), m_running, m_running.begin());
    timer.due = due;
    return timer;
}

KTimerMgr::TimerList::iterator KTimerMgr::FindRunning(unsigned id) {
    return std::find_if(m_running.begin(), m_running.end(),
                        [id](const TimerItem& timer) { return timer.id == id; });
}

KTimerMgr::TimerList::iterator KTimerMgr::PlaceFor(unsigned due, unsigned now) {
    // Measured from now: an overdue timer and a very long one are too far apart to be compared.
    return std::find_if(m_running.begin(), m_running.end(), [=](const TimerItem& timer) {
        return TicksBetween(now, timer.due) > TicksBetween(now, due);
    });
}

}  // namespace kmr

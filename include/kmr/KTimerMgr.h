#pragma once

#include <list>
#include <map>

#include <kmr/KSync.h>
#include <kmr/KThread.h>
#include <kmr/KTimerHandler.h>

namespace kmr {

/// The id that names no timer.
inline constexpr unsigned KTIMER_INVALID_ID = 0xFFFFFFFF;

/// Periodic timers on one thread, which starts with the first of them.
///
/// Any thread may call any operation. KTimerHandler::OnTimeout() runs on the manager's thread with
/// no lock held, so it may use the manager. A slow callback delays the other
/// timers, and missed expiries are not made up. A timer that is paused or destroyed just as it
/// expires may still fire that once.
class KMR_API KTimerMgr {
public:
    KTimerMgr() = default;
    KTimerMgr(const KTimerMgr&) = delete;
    KTimerMgr& operator=(const KTimerMgr&) = delete;
    /// Destroys all timers and waits for a callback that is running on another thread.
    virtual ~KTimerMgr();

    /// Creates a timer that does not run yet and holds a reference to `handler`. Returns its id,
    /// counted from 0, or KTIMER_INVALID_ID for a null handler or when no id is free.
    unsigned CreateTimer(KTimerHandler* handler);
    /// Creates and starts a timer; its id, or KTIMER_INVALID_ID, is in `*id` before it first fires.
    /// Does nothing for a null pointer or an `ms` below 1.
    void CreateTimer(KTimerHandler* handler, int ms, unsigned* id);

    /// Makes a created or paused timer fire every `ms` milliseconds from now.
    /// Returns 0, or -12 for any other id and for an `ms` below 1.
    int StartTimer(unsigned id, int ms);
    /// Halts a running timer, which can be started again. Returns 0, or -1 for any other id.
    int PauseTimer(unsigned id);
    int StopTimer(unsigned id) { return PauseTimer(id); }
    /// Removes a timer and releases its handler. Returns 0, or -1 when there is no such timer.
    int DestroyTimer(unsigned id);
    int CloseTimer(unsigned id) { return DestroyTimer(id); }

    /// The number of running timers.
    int GetTimerNum();

protected:
    /// The body of the manager's thread.
    int runTimer(KThread* thread);

private:
    struct TimerItem {
        unsigned id = KTIMER_INVALID_ID;
        KRef<KTimerHandler> handler;
        unsigned due = 0;  // a tick
        int period = 0;
    };
    using TimerList = std::list<TimerItem>;

    TimerList::iterator FindRunning(unsigned id) KMR_REQUIRES(m_lock);
    TimerList::iterator PlaceFor(unsigned due, unsigned now) KMR_REQUIRES(m_lock);
    TimerItem TakeExpiry(int& waitMs);
    void DestroyAllTimers();

    KMutex m_lock;  // serialises the start of m_runner too
    unsigned m_nNextId KMR_GUARDED_BY(m_lock) = 0;
    TimerList m_running KMR_GUARDED_BY(m_lock);  // by due tick, then in order of insertion
    std::map<unsigned, TimerItem> m_created KMR_GUARDED_BY(m_lock);  // not started yet, or paused
    KEvent m_wake;
    KRunner<KTimerMgr> m_runner{&KTimerMgr::runTimer, this};
};

}  // namespace kmr

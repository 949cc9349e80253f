#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

#include <kmr/KSync.h>
#include <kmr/KTimerHandler.h>

#include "ESB/Doorbell.h"

namespace kmr {

/// The periodic timers of a bus. They fire by due time and, when that is equal, in the order armed.
/// An expiry allocates nothing and, among timers of one interval, takes constant time.
class BusTimers {
public:
    /// Milliseconds that follow the tick but never wrap.
    using Time = std::int64_t;

    /// `doorbell` is that of the threads which call FireNext().
    explicit BusTimers(Doorbell& doorbell);

    unsigned Add(unsigned ms, KTimerHandler* handler);
    unsigned AddInLock(unsigned ms, KTimerHandler* handler) KMR_REQUIRES(m_lock);
    bool Contains(unsigned id);
    bool ContainsInLock(unsigned id) KMR_REQUIRES(m_lock);
    void Remove(unsigned id);
    void Clear();

    Time Now();
    Time NowInLock() KMR_REQUIRES(m_lock);
    /// Re-arms and calls the first timer that is due at `now`, and returns 0. When none is, returns
    /// the milliseconds until one will be, at most `limit`. A timer comes due again one interval
    /// after `now`, and a timer of 0 ms at the next tick.
    unsigned FireNext(Time now, unsigned limit);

    /// No timer fires while another thread holds it.
    KMutex* Lock() KMR_RETURN_CAPABILITY(m_lock) { return &m_lock; }

private:
    struct Timer;
    using Schedule = std::multimap<Time, Timer*>;

    struct Timer {
        unsigned id;
        KRef<KTimerHandler> handler;
        unsigned interval;
        Schedule::iterator place;
    };

    unsigned NewIdInLock() KMR_REQUIRES(m_lock);

    Doorbell& m_doorbell;
    // Held during a callback, which may add and remove timers: the lock is re-entrant for that.
    KMutex m_lock;
    std::unordered_map<unsigned, Timer> m_timers KMR_GUARDED_BY(m_lock);
    Schedule m_schedule KMR_GUARDED_BY(m_lock);
    Time m_nNow KMR_GUARDED_BY(m_lock);
};

}  // namespace kmr

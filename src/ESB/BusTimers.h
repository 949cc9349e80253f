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
    bool Contains(unsigned id);
    void Remove(unsigned id);
    void Clear();

    Time Now();
    /// Re-arms and calls the first timer that is due at `now`, and returns 0. When none is, returns
    /// the milliseconds until one will be, at most `limit`. A timer comes due again one interval
    /// after `now`, and a timer of 0 ms at the next tick.
    unsigned FireNext(Time now, unsigned limit);

    /// No timer fires while another thread holds it.
    KMutex* Lock() { return &m_lock; }

private:
    struct Timer;
    using Schedule = std::multimap<Time, Timer*>;

    struct Timer {
        unsigned id;
        KRef<KTimerHandler> handler;
        unsigned interval;
        Schedule::iterator place;
    };

    unsigned NewId();

    Doorbell& m_doorbell;
    KMutex m_lock;  // guards the fields below, and is held during a callback
    std::unordered_map<unsigned, Timer> m_timers;
    Schedule m_schedule;
    Time m_nNow;
};

}  // namespace kmr

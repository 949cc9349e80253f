#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <kmr/KSync.h>
#include <kmr/KTimerHandler.h>

#include "ESB/Doorbell.h"

namespace kmr {

/// The id that the last bus timer took; the ids are shared by all buses. Only tests set it, to
/// reach the wrap without 2^31 timers.
inline std::atomic<unsigned> g_lastBusTimerId{0};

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
    /// What tells the timer of `id` from those that had the id before it, since the ids come back
    /// after 2^31 others: a number that no other timer of the bus ever has, or 0 when there is
    /// no such timer.
    std::uint64_t SerialInLock(unsigned id) KMR_REQUIRES(m_lock);
    void Remove(unsigned id);
    void Clear();

    /// Follows the tick without its wrap. A step back of the tick, and so a step forward of more
    /// than 2^31 ms between two readings, moves it by nothing; the drivers read it at least every
    /// 5 s.
    Time Now();
    Time NowInLock() KMR_REQUIRES(m_lock);
    /// Re-arms and calls the first timer that is due at `now`, and returns 0. When none is, returns
    /// the milliseconds until one will be, at most `limit`. A timer comes due again one interval
    /// after `now`: a timer of 0 ms at once, behind the others that are due.
    unsigned FireNext(Time now, unsigned limit);

    /// No timer fires while another thread holds it.
    KMutex* Lock() KMR_RETURN_CAPABILITY(m_lock) { return &m_lock; }

private:
    struct Lane;

    struct Timer {
        unsigned id;
        KRef<KTimerHandler> handler;
        unsigned interval;
        Lane* lane;
        std::uint64_t serial;
        Time due = 0;
        std::uint64_t order = 0;  // of arming, which decides among timers due at once
        Timer* earlier = nullptr;
        Timer* later = nullptr;
    };

    /// The timers of one interval, by due time. Each is re-armed behind all the others, so an
    /// expiry moves it from the front to the back.
    struct Lane {
        Timer* first = nullptr;
        Timer* last = nullptr;
    };

    unsigned NewIdInLock() KMR_REQUIRES(m_lock);
    void ArmInLock(Timer& timer, Time due) KMR_REQUIRES(m_lock);
    void UnlinkInLock(Timer& timer) KMR_REQUIRES(m_lock);
    void ForgetLaneInLock(Lane& lane) KMR_REQUIRES(m_lock);
    static void PrefetchAfter(const Timer* next);
    static bool FiresLater(const Lane* a, const Lane* b);

    Doorbell& m_doorbell;
    // Held during a callback, which may add and remove timers: the lock is re-entrant for that.
    KMutex m_lock;
    std::unordered_map<unsigned, Timer> m_timers KMR_GUARDED_BY(m_lock);
    std::unordered_map<unsigned, Lane> m_lanes KMR_GUARDED_BY(m_lock);  // by interval
    // The lanes that have timers, as a heap whose top holds the timer that is due first.
    std::vector<Lane*> m_heads KMR_GUARDED_BY(m_lock);
    std::uint64_t m_nArmed KMR_GUARDED_BY(m_lock) = 0;
    std::uint64_t m_nSerials KMR_GUARDED_BY(m_lock) = 0;
    Time m_nNow KMR_GUARDED_BY(m_lock);
    std::uint32_t m_nLastTick KMR_GUARDED_BY(m_lock);  // at the last reading of m_nNow
};

}  // namespace kmr

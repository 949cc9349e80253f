#pragma once

#include <atomic>
#include <cstdint>

#include "base/Mutex.h"
#include "platform/Condition.h"

namespace kmr {

/// Wakes the threads that share some work, and loses no call. A thread takes a ticket, looks for
/// work and then waits with that ticket; whoever brings work rings afterwards. Unlike a KEvent, two
/// rings wake two threads, and ringing takes no lock while all of them are busy.
class Doorbell {
public:
    struct Ticket {
        std::uint32_t rings;
        std::uint32_t tick;
    };

    Ticket TakeTicket() const;
    /// Returns once the bell has rung, or `ms` have passed, since the ticket was taken. Counting
    /// from then keeps a deadline that was worked out before some slow callback.
    void Wait(const Ticket& ticket, unsigned ms) KMR_EXCLUDES(m_lock);

    void RingOne() KMR_EXCLUDES(m_lock);
    /// For a new earliest deadline: any one thread may be busy when it comes.
    void RingAll() KMR_EXCLUDES(m_lock);

private:
    bool CountRing() KMR_EXCLUDES(m_lock);

    std::atomic<std::uint32_t> m_nRings{0};
    Mutex m_lock;  // held from a waiter's look at m_nRings until it sleeps
    platform::Condition m_rung;
};

}  // namespace kmr

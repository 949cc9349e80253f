#include "ESB/Doorbell.h"

#include "platform/Clock.h"

namespace kmr {

Doorbell::Ticket Doorbell::TakeTicket() const {
    return {m_nRings, platform::Tick()};
}

void Doorbell::Wait(const Ticket& ticket, unsigned ms) {
    const unsigned elapsed = platform::Tick() - ticket.tick;
    if (elapsed >= ms) return;

    Locked guard(m_lock);
    m_rung.Wait(guard, static_cast<int>(ms - elapsed), [&] { return m_nRings != ticket.rings; });
}

void Doorbell::RingOne() {
    if (CountRing()) m_rung.NotifyOne();
}

void Doorbell::RingAll() {
    if (CountRing()) m_rung.NotifyAll();
}

/// Returns whether a thread may have missed the ring; such a thread is asleep by then.
bool Doorbell::CountRing() {
    ++m_nRings;
    if (!m_rung.HasWaiters()) return false;
    const Locked guard(m_lock);
    return true;
}

}  // namespace kmr

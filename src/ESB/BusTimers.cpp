#include "ESB/BusTimers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

#include "platform/Clock.h"

namespace kmr {
namespace {

constexpr unsigned kShortestRepeatMs = 1;

}  // namespace

BusTimers::BusTimers(Doorbell& doorbell) : m_doorbell(doorbell), m_nNow(platform::Tick()) {}

unsigned BusTimers::Add(unsigned ms, KTimerHandler* handler) {
    KMutexGuard guard(&m_lock);
    return AddInLock(ms, handler);
}

unsigned BusTimers::AddInLock(unsigned ms, KTimerHandler* handler) {
    const unsigned id = NewIdInLock();
    Timer& timer = m_timers[id] = {id, handler, ms, {}};
    timer.place = m_schedule.emplace_hint(m_schedule.end(), NowInLock() + ms, &timer);
    if (timer.place == m_schedule.begin()) m_doorbell.RingAll();
    return id;
}

/// The ESB service takes an id for each connection and needs it to be a positive int, so a busy
/// host sees the ids start again.
unsigned BusTimers::NewIdInLock() {
    static std::atomic<unsigned> count{0};
    for (;;) {
        const unsigned id = ++count & INT_MAX;
        if (id != 0 && !ContainsInLock(id)) return id;
    }
}

bool BusTimers::Contains(unsigned id) {
    KMutexGuard guard(&m_lock);
    return ContainsInLock(id);
}

bool BusTimers::ContainsInLock(unsigned id) {
    return m_timers.count(id) > 0;
}

void BusTimers::Remove(unsigned id) {
    decltype(m_timers)::node_type removed;  // the destructor of its handler may use the timers
    KMutexGuard guard(&m_lock);
    removed = m_timers.extract(id);
    if (removed) m_schedule.erase(removed.mapped().place);
}

void BusTimers::Clear() {
    decltype(m_timers) removed;
    KMutexGuard guard(&m_lock);
    removed.swap(m_timers);
    m_schedule.clear();
}

BusTimers::Time BusTimers::Now() {
    KMutexGuard guard(&m_lock);
    return NowInLock();
}

BusTimers::Time BusTimers::NowInLock() {
    return m_nNow += platform::Tick() - static_cast<std::uint32_t>(m_nNow);
}

unsigned BusTimers::FireNext(Time now, unsigned limit) {
    KRef<KTimerHandler> handler;  // the callback may kill its own timer
    KMutexGuard guard(&m_lock);
    if (m_schedule.empty()) return limit;
    const Time left = m_schedule.begin()->first - now;
    if (left > 0) return static_cast<unsigned>(std::min<Time>(left, limit));

    auto entry = m_schedule.extract(m_schedule.begin());
    Timer& timer = *entry.mapped();
    // Due again at `now`, a timer of 0 ms would keep the driver firing it until its slice ends.
    entry.key() = now + std::max(timer.interval, kShortestRepeatMs);
    timer.place = m_schedule.insert(m_schedule.end(), std::move(entry));

    handler = timer.handler;
    handler->OnTimeout(timer.id);
    return 0;
}

}  // namespace kmr

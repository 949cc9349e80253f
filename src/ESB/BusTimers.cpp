#include "ESB/BusTimers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

#include "base/Tick.h"
#include "platform/Clock.h"

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <xmmintrin.h>
#endif

namespace kmr {
namespace {

/// Asks the processor to fetch what `address` points at, without waiting for it.
inline void Prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#endif
}

}  // namespace

BusTimers::BusTimers(Doorbell& doorbell)
    : m_doorbell(doorbell),
      m_nNow(platform::Tick()),
      m_nLastTick(static_cast<std::uint32_t>(m_nNow)) {}

unsigned BusTimers::Add(unsigned ms, KTimerHandler* handler) {
    KMutexGuard guard(&m_lock);
    return AddInLock(ms, handler);
}

unsigned BusTimers::AddInLock(unsigned ms, KTimerHandler* handler) {
    const unsigned id = NewIdInLock();
    Lane& lane = m_lanes[ms];
    const bool wasIdle = !lane.first;
    Timer& timer =
        m_timers.try_emplace(id, Timer{id, handler, ms, &lane, ++m_nSerials}).first->second;
    ArmInLock(timer, NowInLock() + ms);
    if (wasIdle) {
        m_heads.push_back(&lane);
        std::push_heap(m_heads.begin(), m_heads.end(), FiresLater);
    } else if (lane.first == &timer) {
        // Only a timer of 0 ms can come due before those of its interval that fired this tick.
        std::make_heap(m_heads.begin(), m_heads.end(), FiresLater);
    }
    if (m_heads.front()->first == &timer) m_doorbell.RingAll();
    return id;
}

/// The ESB service takes an id for each connection and needs it to be a positive int, so a busy
/// host sees the ids start again.
unsigned BusTimers::NewIdInLock() {
    for (;;) {
        const unsigned id = ++g_lastBusTimerId & INT_MAX;
        if (id != 0 && !ContainsInLock(id)) return id;
    }
}

/// Puts `timer` into its lane behind every timer that is due no later.
void BusTimers::ArmInLock(Timer& timer, Time due) {
    timer.due = due;
    timer.order = ++m_nArmed;
    Lane& lane = *timer.lane;
    Timer* earlier = lane.last;
    while (earlier && earlier->due > due) earlier = earlier->earlier;
    timer.earlier = earlier;
    timer.later = earlier ? earlier->later : lane.first;
    (timer.later ? timer.later->earlier : lane.last) = &timer;
    (earlier ? earlier->later : lane.first) = &timer;
}

void BusTimers::UnlinkInLock(Timer& timer) {
    Lane& lane = *timer.lane;
    (timer.earlier ? timer.earlier->later : lane.first) = timer.later;
    (timer.later ? timer.later->earlier : lane.last) = timer.earlier;
    timer.earlier = timer.later = nullptr;
}

/// Many timers each touch memory of their own that no other work has touched since their last
/// expiry: what the next one needs is fetched while this one's callback runs.
void BusTimers::PrefetchAfter(const Timer* next) {
    if (!next) return;
    Prefetch(next->handler.get());
    Prefetch(next->later);
}

/// For a heap whose top is the lane with the timer that fires first.
bool BusTimers::FiresLater(const Lane* a, const Lane* b) {
    const Timer& x = *a->first;
    const Timer& y = *b->first;
    return x.due != y.due ? x.due > y.due : x.order > y.order;
}

bool BusTimers::Contains(unsigned id) {
    KMutexGuard guard(&m_lock);
    return ContainsInLock(id);
}

bool BusTimers::ContainsInLock(unsigned id) {
    return m_timers.count(id) > 0;
}

std::uint64_t BusTimers::SerialInLock(unsigned id) {
    const auto timer = m_timers.find(id);
    return timer == m_timers.end() ? 0 : timer->second.serial;
}

void BusTimers::Remove(unsigned id) {
    decltype(m_timers)::node_type removed;  // the destructor of its handler may use the timers
    KMutexGuard guard(&m_lock);
    removed = m_timers.extract(id);
    if (!removed) return;
    Timer& timer = removed.mapped();
    Lane& lane = *timer.lane;
    const bool wasFirst = lane.first == &timer;
    UnlinkInLock(timer);
    if (!lane.first) {
        ForgetLaneInLock(lane);
        m_lanes.erase(timer.interval);
    } else if (wasFirst) {
        std::make_heap(m_heads.begin(), m_heads.end(), FiresLater);
    }
}

void BusTimers::ForgetLaneInLock(Lane& lane) {
    const auto place = std::find(m_heads.begin(), m_heads.end(), &lane);
    if (place == m_heads.end()) return;
    *place = m_heads.back();
    m_heads.pop_back();
    std::make_heap(m_heads.begin(), m_heads.end(), FiresLater);
}

void BusTimers::Clear() {
    decltype(m_timers) removed;
    KMutexGuard guard(&m_lock);
    removed.swap(m_timers);
    m_heads.clear();
    m_lanes.clear();
}

BusTimers::Time BusTimers::Now() {
    KMutexGuard guard(&m_lock);
    return NowInLock();
}

BusTimers::Time BusTimers::NowInLock() {
    const std::uint32_t tick = platform::Tick();
    const std::int32_t step = TicksBetween(std::exchange(m_nLastTick, tick), tick);
    if (step > 0) m_nNow += step;
    return m_nNow;
}

unsigned BusTimers::FireNext(Time now, unsigned limit) {
    KRef<KTimerHandler> handler;  // the callback may kill its own timer
    KMutexGuard guard(&m_lock);
    if (m_heads.empty()) return limit;
    Timer& timer = *m_heads.front()->first;
    const Time left = timer.due - now;
    if (left > 0) return static_cast<unsigned>(std::min<Time>(left, limit));

    std::pop_heap(m_heads.begin(), m_heads.end(), FiresLater);
    UnlinkInLock(timer);
    PrefetchAfter(timer.lane->first);
    ArmInLock(timer, now + timer.interval);
    std::push_heap(m_heads.begin(), m_heads.end(), FiresLater);

    handler = timer.handler;
    handler->OnTimeout(timer.id);
    return 0;
}

}  // namespace kmr

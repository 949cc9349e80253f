#pragma once

#include <deque>
#include <optional>
#include <unordered_set>

#include "base/Mutex.h"

namespace kmr {

/// The expiries that wait for the workers of a handler, in the order they came. A timer that
/// expires again before a worker took its last expiry waits once, so a timer that fires faster than
/// it is handled cannot flood the queue. Once taken, its next expiry waits again.
class ExpiryQueue {
public:
    /// Returns false when an expiry of this timer waits already.
    bool Push(unsigned timerId) {
        const Locked guard(m_lock);
        if (!m_waiting.insert(timerId).second) return false;
        m_order.push_back(timerId);
        return true;
    }

    std::optional<unsigned> Pop() {
        const Locked guard(m_lock);
        if (m_order.empty()) return std::nullopt;
        const unsigned timerId = m_order.front();
        m_order.pop_front();
        m_waiting.erase(timerId);
        return timerId;
    }

    void Clear() {
        const Locked guard(m_lock);
        m_order.clear();
        m_waiting.clear();
    }

private:
    Mutex m_lock;
    std::deque<unsigned> m_order KMR_GUARDED_BY(m_lock);
    std::unordered_set<unsigned> m_waiting KMR_GUARDED_BY(m_lock);  // the ids in m_order
};

}  // namespace kmr

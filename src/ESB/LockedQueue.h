#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "base/Mutex.h"

namespace kmr {

/// A queue for any number of threads. No element is destroyed inside its lock.
template <class T>
class LockedQueue {
public:
    explicit LockedQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max())
        : m_nCapacity(capacity) {}

    /// Returns false when the queue is full.
    bool Push(T value, bool front = false) {
        const Locked guard(m_lock);
        if (m_elements.size() >= m_nCapacity) return false;
        if (front) {
            m_elements.push_front(std::move(value));
        } else {
            m_elements.push_back(std::move(value));
        }
        return true;
    }

    std::optional<T> Pop() {
        const Locked guard(m_lock);
        if (m_elements.empty()) return std::nullopt;
        std::optional<T> value = std::move(m_elements.front());
        m_elements.pop_front();
        return value;
    }

    std::size_t Size() const {
        const Locked guard(m_lock);
        return m_elements.size();
    }

    void Clear() {
        std::deque<T> removed;
        const Locked guard(m_lock);
        removed.swap(m_elements);
    }

private:
    const std::size_t m_nCapacity;
    mutable Mutex m_lock;
    std::deque<T> m_elements KMR_GUARDED_BY(m_lock);
};

}  // namespace kmr

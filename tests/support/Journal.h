#pragma once

#include <mutex>
#include <vector>

#include "support/Wait.h"

namespace kmr::test {

/// What callbacks have seen, in order. Any thread may add to it or read it.
template <class T>
class Journal {
public:
    void Add(T entry) {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }

    std::vector<T> Entries() const {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }

    std::size_t Size() const {
        const std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

    /// The entries once there are `count` of them, or those there are when patience runs out.
    std::vector<T> Await(std::size_t count) const {
        static_cast<void>(Eventually([&] { return Size() >= count; }));
        return Entries();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_entries;
};

}  // namespace kmr::test

#pragma once

#include <array>
#include <functional>
#include <thread>

namespace kmr {

/// Many values, of which each thread keeps to one, so that busy threads rarely share a lock or a
/// cache line. They may, so a value is still safe for any thread. Unlike a thread_local it needs no
/// clean-up when a thread ends, and all values can be visited.
template <class T>
class PerThread {
public:
    struct alignas(64) Slot {
        T value{};
    };

    T& Mine() {
        const std::size_t hash = std::hash<std::thread::id>()(std::this_thread::get_id());
        return m_slots[hash % m_slots.size()].value;
    }

    const auto& Slots() const { return m_slots; }

private:
    std::array<Slot, 64> m_slots;
};

}  // namespace kmr

#pragma once

#include <array>
#include <atomic>
#include <cstddef>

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

    T& Mine() { return m_slots[ThreadNumber() % m_slots.size()].value; }

    const auto& Slots() const { return m_slots; }

private:
    /// Threads are numbered as they first ask, so that as many as there are slots, started
    /// together, never share one; hashes of their ids would often put two in one slot.
    static std::size_t ThreadNumber() {
        static std::atomic<std::size_t> g_next{0};
        thread_local const std::size_t number = g_next.fetch_add(1, std::memory_order_relaxed);
        return number;
    }

    std::array<Slot, 64> m_slots;
};

}  // namespace kmr

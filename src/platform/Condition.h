#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>

namespace kmr::platform {

/// A condition variable that may be destroyed while threads wait on it, which only an exiting
/// process does. Every wait of the library is on one of these.
///
/// Windows ends the other threads of an exiting process before it destroys the statics of a DLL,
/// and destroying a condition on which an ended thread waited never returns. A condition that
/// still has waiters is therefore left to the system when it goes.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    ~Condition() {
        if (HasWaiters()) static_cast<void>(m_pCondition.release());
    }

    /// Waits with `lock`, which the caller holds, until `done()` holds, or at most `ms`
    /// milliseconds unless `ms` is negative. Returns `done()`.
    template <class Lock, class Predicate>
    bool Wait(Lock& lock, int ms, Predicate done) {
        const Waiting waiting(m_nWaiters);
        if (ms >= 0) return m_pCondition->wait_for(lock, std::chrono::milliseconds(ms), done);
        m_pCondition->wait(lock, done);
        return true;
    }

    void NotifyOne() { m_pCondition->notify_one(); }
    void NotifyAll() { m_pCondition->notify_all(); }

    /// Whether a thread is inside Wait(), counted from before it first tests its condition.
    bool HasWaiters() const { return m_nWaiters > 0; }

private:
    /// Counts a waiter for as long as it waits.
    class Waiting {
    public:
        explicit Waiting(std::atomic<int>& count) : m_count(count) { ++m_count; }
        ~Waiting() { --m_count; }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        std::atomic<int>& m_count;
    };

    std::atomic<int> m_nWaiters{0};
    std::unique_ptr<std::condition_variable_any> m_pCondition =
        std::make_unique<std::condition_variable_any>();
};

}  // namespace kmr::platform

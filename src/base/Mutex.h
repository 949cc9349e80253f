#pragma once

#include <mutex>

#include <kmr/KThreadSafety.h>

namespace kmr {

/// A lock that its holder must not take again. Whatever it guards says so with KMR_GUARDED_BY, so
/// that Clang checks every use.
class KMR_CAPABILITY("mutex") Mutex {
public:
    void Lock() KMR_ACQUIRE() { m_mutex.lock(); }
    void Unlock() KMR_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

/// Holds a Mutex, a KMutex or a KEvent until the end of the scope. A platform::Condition waits with
/// it, giving the lock back only while it sleeps.
template <class Lockable>
class KMR_SCOPED_CAPABILITY Locked {
public:
    explicit Locked(Lockable& lockable) KMR_ACQUIRE(lockable) : m_lockable(lockable) {
        m_lockable.Lock();
    }
    ~Locked() KMR_RELEASE() {
        if (m_bHeld) m_lockable.Unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    /// Takes the lock again after unlock(). The spelling is the one a condition variable expects.
    void lock() KMR_ACQUIRE() {
        m_lockable.Lock();
        m_bHeld = true;
    }
    /// Gives the lock back before the end of the scope.
    void unlock() KMR_RELEASE() {
        m_lockable.Unlock();
        m_bHeld = false;
    }

private:
    Lockable& m_lockable;
    bool m_bHeld = true;
};

}  // namespace kmr

#pragma once

#include <memory>
#include <mutex>

#include <kmr/KExport.h>
#include <kmr/KThreadSafety.h>

namespace kmr {

namespace platform {
class Condition;
}  // namespace platform

/// A lock that the thread holding it may take again. To Clang's analysis, though, taking it twice
/// is a fault: a function that runs under a lock its caller holds says so with KMR_REQUIRES.
class KMR_API KMR_CAPABILITY("mutex") KMutex {
public:
    void Lock() KMR_ACQUIRE() { m_mutex.lock(); }
    void Unlock() KMR_RELEASE() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

/// Holds a KMutex until the end of the scope.
class KMR_API KMR_SCOPED_CAPABILITY KMutexGuard {
public:
    /// `mutex` must not be null.
    explicit KMutexGuard(KMutex* mutex) KMR_ACQUIRE(mutex) : m_pMutex(mutex) { m_pMutex->Lock(); }
    ~KMutexGuard() KMR_RELEASE() { m_pMutex->Unlock(); }
    KMutexGuard(const KMutexGuard&) = delete;
    KMutexGuard& operator=(const KMutexGuard&) = delete;

private:
    KMutex* m_pMutex;
};

/// A signal that one thread gives and another waits for. The signal is remembered until a wait
/// consumes it; one wait consumes all signals given before it, and wakes for them alone.
class KMR_API KMR_CAPABILITY("event lock") KEvent {
public:
    KEvent();
    ~KEvent();

    /// Gives the signal and wakes one waiter. Returns 0.
    int SetEvent();
    /// Waits for the signal. Returns 1.
    int Wait() KMR_EXCLUDES(this);
    /// Waits at most `ms` milliseconds, without limit when `ms` is negative.
    /// Returns 1 when signalled, 0 on time-out.
    int TimedWait(int ms) KMR_EXCLUDES(this);

    /// The event's own re-entrant lock. Testing a condition under it and then waiting with
    /// TimedWaitInLock() loses no signal in between.
    void Lock() KMR_ACQUIRE() { m_mutex.lock(); }
    void Unlock() KMR_RELEASE() { m_mutex.unlock(); }
    /// SetEvent() for a caller that holds the lock.
    int SetEventInLock() KMR_REQUIRES(this);
    /// TimedWait() for a caller that holds the lock once; it is released only during the wait.
    int TimedWaitInLock(int ms) KMR_REQUIRES(this);

    /// Withdraws a signal that no wait has consumed. Returns 0.
    int Reset();

private:
    std::recursive_mutex m_mutex;  // guards the signal
    bool m_bSignalled = false;
    std::unique_ptr<platform::Condition> m_pWake;
};

}  // namespace kmr

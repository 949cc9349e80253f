#pragma once

#include <kmr/KSync.h>

namespace kmr {

/// Holds the lock of a KEvent until the end of the scope.
class KMR_SCOPED_CAPABILITY EventLock {
public:
    explicit EventLock(KEvent& event) KMR_ACQUIRE(event) : m_event(event) { m_event.Lock(); }
    ~EventLock() KMR_RELEASE() { m_event.Unlock(); }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

private:
    KEvent& m_event;
};

}  // namespace kmr

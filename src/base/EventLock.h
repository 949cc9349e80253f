#pragma once

#include <kmr/KSync.h>

namespace kmr {

/// Holds the lock of a KEvent until the end of the scope.
class EventLock {
public:
    explicit EventLock(KEvent& event) : m_event(event) { m_event.Lock(); }
    ~EventLock() { m_event.Unlock(); }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

private:
    KEvent& m_event;
};

}  // namespace kmr

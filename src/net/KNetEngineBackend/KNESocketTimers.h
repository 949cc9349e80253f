#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include <kmr/KSync.h>

#include "net/KNetEngineBackend/KNESocket.h"

namespace kmr {

/// The timers of a backend's sockets, for its backend thread to fire. A socket has one at most;
/// what it is for, the backend tells from the socket's state. The socket's stripe is held for the
/// calls that take a socket.
///
/// Locks: the lock of `wake` is taken inside a stripe or alone, and nothing is taken inside it.
class KNESocketTimers {
public:
    /// `wake` is the event of the thread that fires the timers; its lock guards them.
    explicit KNESocketTimers(KEvent& wake) : m_wake(wake) {}
    KNESocketTimers(const KNESocketTimers&) = delete;
    KNESocketTimers& operator=(const KNESocketTimers&) = delete;

    /// Has the socket's timer go off `ms` from now, in place of the one that it may have.
    void Arm(KNESocket& socket, int ms) KMR_EXCLUDES(m_wake);
    void Remove(KNESocket& socket) KMR_EXCLUDES(m_wake);

    /// The id of the socket whose timer is due first, if one is due.
    std::optional<unsigned> FirstDue() KMR_EXCLUDES(m_wake);
    /// Waits until the first timer is due, or until `wake` is signalled.
    void WaitForNext() KMR_EXCLUDES(m_wake);

private:
    struct Timer {
        std::uint32_t deadline;
        unsigned sid;
    };

    /// Milliseconds, or -1 when no timer is set.
    int TimeToNext() KMR_REQUIRES(m_wake);

    KEvent& m_wake;
    std::list<Timer> m_timers KMR_GUARDED_BY(m_wake);  // the earliest first
};

}  // namespace kmr

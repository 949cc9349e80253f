#pragma once

#include <deque>
#include <vector>

#include <kmr/KSync.h>

namespace kmr {

/// The ids of a backend's sockets: those that are free, the oldest first, and those whose records
/// wait for the backend thread to release them.
///
/// Locks: each of its two locks is taken inside a stripe or alone, and nothing is taken inside it.
class KNESids {
public:
    /// The ids that always stay free, so that a released one is not handed out again for long.
    static constexpr unsigned kSpare = 2048;

    /// `wake` is the event of the thread that releases the records; its lock guards their ids.
    explicit KNESids(KEvent& wake) : m_wake(wake) {}
    KNESids(const KNESids&) = delete;
    KNESids& operator=(const KNESids&) = delete;

    /// Makes the ids below `count` free, in ascending order.
    void Reset(unsigned count) KMR_EXCLUDES(m_lockFree);
    /// Takes the id that has been free longest, or returns KNE_INVALID_SID when no more than
    /// kSpare are free.
    unsigned Reserve() KMR_EXCLUDES(m_lockFree);
    /// Frees an id, to be handed out after all the others.
    void Return(unsigned sid) KMR_EXCLUDES(m_lockFree);

    /// Has the record of `sid` released on the thread that `wake` wakes, which it wakes.
    void QueueRelease(unsigned sid) KMR_EXCLUDES(m_wake);
    /// Takes the ids that wait for their release, the oldest first.
    std::vector<unsigned> TakeQueued() KMR_EXCLUDES(m_wake);

private:
    KMutex m_lockFree;
    std::deque<unsigned> m_free KMR_GUARDED_BY(m_lockFree);

    KEvent& m_wake;
    std::vector<unsigned> m_queued KMR_GUARDED_BY(m_wake);  // the oldest first
};

}  // namespace kmr

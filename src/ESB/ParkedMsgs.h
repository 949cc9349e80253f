#pragma once

#include <algorithm>
#include <list>
#include <optional>

#include <kmr/KMsg.h>

#include "base/Mutex.h"

namespace kmr {

/// The messages of a handler that wait for their time-out, by deadline and then by arrival. Any
/// thread may use it, and no message is released inside its lock.
class ParkedMsgs {
public:
    using List = std::list<KRef<KMsg>>;

    /// Returns whether `msg` has the earliest deadline.
    bool Add(KMsg* msg) KMR_EXCLUDES(m_lock);
    /// Moves the messages that are due to `due`. Returns the milliseconds until the next one is.
    std::optional<unsigned> TakeDue(List& due) KMR_EXCLUDES(m_lock);
    void Clear() KMR_EXCLUDES(m_lock);

    template <class Predicate>
    void RemoveFirst(Predicate matches) KMR_EXCLUDES(m_lock) {
        List removed;
        const Locked guard(m_lock);
        const auto msg = std::find_if(m_msgs.begin(), m_msgs.end(), matches);
        if (msg != m_msgs.end()) removed.splice(removed.end(), m_msgs, msg);
    }

private:
    Mutex m_lock;
    List m_msgs KMR_GUARDED_BY(m_lock);
};

}  // namespace kmr

#pragma once

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>

#include <kmr/KMsg.h>

namespace kmr {

/// The messages of a handler that wait for their time-out, by deadline and then by arrival. Any
/// thread may use it, and no message is released inside its lock.
class ParkedMsgs {
public:
    using List = std::list<KRef<KMsg>>;

    /// Returns whether `msg` has the earliest deadline.
    bool Add(KMsg* msg);
    /// Moves the messages that are due to `due`. Returns the milliseconds until the next one is.
    std::optional<unsigned> TakeDue(List& due);
    void Clear();

    template <class Predicate>
    void RemoveFirst(Predicate matches) {
        List removed;
        const std::lock_guard guard(m_lock);
        const auto msg = std::find_if(m_msgs.begin(), m_msgs.end(), matches);
        if (msg != m_msgs.end()) removed.splice(removed.end(), m_msgs, msg);
    }

private:
    std::mutex m_lock;  // guards m_msgs
    List m_msgs;
};

}  // namespace kmr

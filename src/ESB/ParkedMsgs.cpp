#include "ESB/ParkedMsgs.h"

#include <cstdint>

#include "platform/Clock.h"

namespace kmr {
namespace {

/// Negative when overdue. Unlike the tick of a deadline, it orders messages across the wrap and
/// whatever their time-out.
std::int64_t TimeLeft(const KMsg& msg, std::uint32_t now) {
    return std::int64_t{msg.m_nTimeout} - (now - msg.m_nStartTime);
}

}  // namespace

bool ParkedMsgs::Add(KMsg* msg) {
    const Locked guard(m_lock);
    const std::uint32_t now = platform::Tick();
    // From the back, where a message with the usual time-out belongs.
    const auto previous = std::find_if(m_msgs.rbegin(), m_msgs.rend(), [&](const KRef<KMsg>& m) {
        return TimeLeft(*m, now) <= TimeLeft(*msg, now);
    });
    const auto added = m_msgs.emplace(previous.base(), msg);
    return added == m_msgs.begin();
}

std::optional<unsigned> ParkedMsgs::TakeDue(List& due) {
    const Locked guard(m_lock);
    while (!m_msgs.empty()) {
        if (const unsigned left = m_msgs.front()->CheckTimeout()) return left;
        due.splice(due.end(), m_msgs, m_msgs.begin());
    }
    return std::nullopt;
}

void ParkedMsgs::Clear() {
    List removed;
    const Locked guard(m_lock);
    removed.swap(m_msgs);
}

}  // namespace kmr

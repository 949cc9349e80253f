#include "platform/Selector.h"

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kmr::platform {
namespace {

constexpr int kNoSlot = -1;
constexpr short kBroken = POLLERR | POLLHUP;

/// What to ask for, by event. poll() reports kBroken unasked, so there it serves as a mark.
constexpr short kRequests[] = {POLLIN, POLLOUT, kBroken};

}  // namespace

struct Selector::Impl {
    std::vector<pollfd> slots;  // one for each descriptor: poll() takes no more than may be open
    std::vector<int> slotOf;    // by descriptor

    std::mutex lock;     // guards `edges`; while that is odd, the two above keep their shape
    unsigned edges = 0;  // counts the starts and the ends of waits
    std::condition_variable edgePassed;

    void PassEdge() {
        const std::lock_guard guard(lock);
        ++edges;
        edgePassed.notify_all();
    }

    bool IsWatched(int handle) const {
        return handle < static_cast<int>(slotOf.size()) && slotOf[handle] != kNoSlot;
    }
};

Selector::Selector() : m_pImpl(std::make_unique<Impl>()) {}

Selector::~Selector() = default;

void Selector::Clear() {
    for (const pollfd& slot : m_pImpl->slots) m_pImpl->slotOf[slot.fd] = kNoSlot;
    m_pImpl->slots.clear();
}

void Selector::Watch(KSocketHandle handle, Event event) {
    auto& slots = m_pImpl->slots;
    auto& slotOf = m_pImpl->slotOf;
    if (!m_pImpl->IsWatched(handle)) {
        if (handle >= static_cast<int>(slotOf.size())) slotOf.resize(handle + 1, kNoSlot);
        slotOf[handle] = static_cast<int>(slots.size());
        slots.push_back({handle, 0, 0});
    }
    slots[slotOf[handle]].events |= kRequests[event];
}

bool Selector::Wait(int timeoutMs) {
    auto& slots = m_pImpl->slots;
    if (slots.empty()) return false;
    m_pImpl->PassEdge();
    const int result = poll(slots.data(), slots.size(), timeoutMs);
    m_pImpl->PassEdge();
    return result >= 0;
}

bool Selector::Saw(KSocketHandle handle, Event event) const {
    const pollfd& slot = m_pImpl->slots[m_pImpl->slotOf[handle]];
    const bool connectFailed = (slot.events & slot.revents & kBroken) != 0;
    if (connectFailed) return event == kConnectFailed;
    return (slot.revents & (kRequests[event] | kBroken)) != 0;
}

void Selector::Close(Socket& socket) {
    // A running poll() keeps a closed socket alive. Shutting it down ends a connection or a
    // listener all the same, and wakes poll(); a datagram socket holds its port until poll() has
    // returned.
    const int handle = socket.Handle();
    const bool holdsPort = socket.IsDatagram();
    shutdown(handle, SHUT_RDWR);
    socket.Close();
    if (!holdsPort) return;

    std::unique_lock guard(m_pImpl->lock);
    const unsigned edges = m_pImpl->edges;
    if (edges % 2 == 1 && m_pImpl->IsWatched(handle))
        m_pImpl->edgePassed.wait(guard, [&] { return m_pImpl->edges != edges; });
}

}  // namespace kmr::platform

#include "platform/Selector.h"

#include <poll.h>
#include <sys/socket.h>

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
};

Selector::Selector() : m_pImpl(std::make_unique<Impl>()) {}

Selector::~Selector() = default;

void Selector::Clear() {
    for (const pollfd& slot : m_pImpl->slots) m_pImpl->slotOf[slot.fd] = kNoSlot;
    m_pImpl->slots.clear();
}

void Selector::Watch(KSocketHandle handle, Event event) {
    auto& [slots, slotOf] = *m_pImpl;
    if (handle >= static_cast<int>(slotOf.size())) slotOf.resize(handle + 1, kNoSlot);
    if (slotOf[handle] == kNoSlot) {
        slotOf[handle] = static_cast<int>(slots.size());
        slots.push_back({handle, 0, 0});
    }
    slots[slotOf[handle]].events |= kRequests[event];
}

bool Selector::Wait(int timeoutMs) {
    auto& slots = m_pImpl->slots;
    return !slots.empty() && poll(slots.data(), slots.size(), timeoutMs) >= 0;
}

bool Selector::Saw(KSocketHandle handle, Event event) const {
    const pollfd& slot = m_pImpl->slots[m_pImpl->slotOf[handle]];
    const bool connectFailed = (slot.events & slot.revents & kBroken) != 0;
    if (connectFailed) return event == kConnectFailed;
    return (slot.revents & (kRequests[event] | kBroken)) != 0;
}

void Selector::Interrupt(const Socket& socket) {
    shutdown(socket.Handle(), SHUT_RDWR);
}

}  // namespace kmr::platform

#include "platform/Selector.h"

#include <winsock2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace kmr::platform {
namespace {

/// An fd_set of any size: its count takes the place of one element in front of the sockets.
class SocketSet {
public:
    void Clear() { m_words.assign(1, 0); }

    void Add(SOCKET handle) {
        m_words.push_back(handle);
        ++m_words.front();
    }

    fd_set* Raw() { return reinterpret_cast<fd_set*>(m_words.data()); }

    /// Prepares what select() has left in the set for Contains().
    void Sort() {
        m_words.resize(1 + m_words.front());
        std::sort(m_words.begin() + 1, m_words.end());
    }

    bool Contains(SOCKET handle) const {
        return std::binary_search(m_words.begin() + 1, m_words.end(), handle);
    }

private:
    static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET));

    std::vector<SOCKET> m_words{0};
};

}  // namespace

struct Selector::Impl {
    std::array<SocketSet, 3> sets;  // by event
};

Selector::Selector() : m_pImpl(std::make_unique<Impl>()) {}

Selector::~Selector() = default;

void Selector::Clear() {
    for (SocketSet& set : m_pImpl->sets) set.Clear();
}

void Selector::Watch(KSocketHandle handle, Event event) {
    m_pImpl->sets[event].Add(handle);
}

bool Selector::Wait(int timeoutMs) {
    auto& [readable, writable, failed] = m_pImpl->sets;
    timeval timeout{timeoutMs / 1000, timeoutMs % 1000 * 1000};
    if (select(0, readable.Raw(), writable.Raw(), failed.Raw(), &timeout) < 0) return false;
    for (SocketSet& set : m_pImpl->sets) set.Sort();
    return true;
}

bool Selector::Saw(KSocketHandle handle, Event event) const {
    return m_pImpl->sets[event].Contains(handle);
}

void Selector::Close(Socket& socket) {
    socket.Close();
}

}  // namespace kmr::platform

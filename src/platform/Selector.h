#pragma once

#include <memory>

#include "platform/Socket.h"

namespace kmr::platform {

/// Waits until one of any number of sockets is ready. It keeps its storage from wait to wait, and
/// serves one thread at a time.
class Selector {
public:
    enum Event {
        kReadable,       ///< a receive or an accept would not block
        kWritable,       ///< a send would not block, or a connect has succeeded
        kConnectFailed,  ///< comes instead of kWritable when both are watched
    };

    Selector();
    ~Selector();

    /// Forgets what was watched. Each Wait() needs a Clear() and its Watch() calls before it.
    void Clear();
    /// Call it at most once for a socket and an event.
    void Watch(KSocketHandle handle, Event event);
    /// Returns false when the wait fails, which it does at once with nothing to watch.
    bool Wait(int timeoutMs);
    /// Whether the last Wait() saw an event that was watched.
    bool Saw(KSocketHandle handle, Event event) const;

    /// Closes a socket that a running Wait() may be watching, so that its peer sees the close and
    /// its port is free at once. Any thread may call it.
    void Close(Socket& socket);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kmr::platform

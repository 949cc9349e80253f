#pragma once

#include <memory>

#include "platform/Socket.h"

namespace kmr::platform {

enum IoKind {
    IOCP_OP_SEND,     ///< of `size` bytes at `data`; it may complete with fewer
    IOCP_OP_RECV,     ///< into `size` bytes at `data`, with the sender of a datagram in `address`
    IOCP_OP_ACCEPT,   ///< into `accepted` and `address`, with kAcceptBufferSize bytes at `data`
    IOCP_OP_CONNECT,  ///< to `address`
    IOCP_OP_QUIT,     ///< nothing: tells the waiting thread that takes it to leave the port
};

inline constexpr int kAcceptBufferSize = 1024;

/// One operation. From a successful post until Wait() returns it, it and its bytes belong to the
/// port, even when the socket is closed meanwhile.
struct IoOperation {
    alignas(8) unsigned char overlapped[32] = {};  ///< the system's own
    IoKind kind = IOCP_OP_QUIT;
    unsigned key = 0;  ///< that of the socket
    int result = 0;    ///< the byte count, 0 for an accept or a connect, or a failure
    int size = 0;
    char* data = nullptr;
    SocketAddress address;
    Socket accepted;
};

/// Carries out socket operations and hands each, when it has ended, to one of the waiting threads.
///
/// Any thread may call it, but the calls for one socket must not overlap. A socket has at most one
/// receive or accept and one send or connect pending. Results are 0 or a failure.
class CompletionPort {
public:
    CompletionPort();
    ~CompletionPort();

    /// Makes the port, for the keys below `keyCount` and `threadCount` threads that wait without a
    /// deadline. No more of those threads take operations at once than the processors that the
    /// calling thread may run on, and one that blocks in what it does with an operation lets
    /// another take its place. A thread that stops waiting for any other reason keeps its place,
    /// so each of them goes on waiting until it takes an operation that tells it to stop, and waits
    /// on no other port meanwhile.
    int Open(unsigned keyCount, unsigned threadCount);
    /// No operation may be pending and no thread waiting.
    void Close();

    /// Comes before the first Post(). `socket` stays in place, and its key taken, until Cancel().
    int Associate(const Socket& socket, unsigned key);
    /// Comes before the socket is closed, and makes its pending operations complete with a failure.
    void Cancel(const Socket& socket, unsigned key);

    /// After a failure the operation is not pending and does not complete. A receive or send that
    /// the system has no room for yet is no failure: it stays pending until it can be posted.
    int Post(const Socket& socket, IoOperation* operation);
    /// Completes an operation as it is.
    void PostCompleted(IoOperation* operation);

    /// Waits for one operation to end, for at most `ms` milliseconds unless `ms` is negative.
    /// Returns null when none has, or when the port itself has failed. A wait without a deadline
    /// counts the thread among those that take operations until its next wait, unless it takes an
    /// IOCP_OP_QUIT. One with a deadline is for a thread that takes what the others have left.
    IoOperation* Wait(int ms = -1);

    /// Make a connection fully usable after its accept or connect has succeeded.
    int FinishAccept(const Socket& listener, IoOperation* operation);
    int FinishConnect(const Socket& socket);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kmr::platform

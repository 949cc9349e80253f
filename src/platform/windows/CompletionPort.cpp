#include "platform/CompletionPort.h"

#include <winsock2.h>

#include <mswsock.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/SystemSocket.h"

namespace kmr::platform {
namespace {

// A completion hands back the address of the OVERLAPPED, which is then that of its operation.
static_assert(offsetof(IoOperation, overlapped) == 0);
static_assert(sizeof(IoOperation::overlapped) >= sizeof(OVERLAPPED));

/// The keys of the port's own completions, beyond those of the sockets: one that is to be taken as
/// it is, and one that only wakes a thread.
constexpr ULONG_PTR kAsItIsKey = ~ULONG_PTR{0};
constexpr ULONG_PTR kWakeKey = kAsItIsKey - 1;

/// How often an operation that the system has no room for yet is tried again. Nothing announces
/// that memory has come free.
constexpr DWORD kRetryMs = 50;

/// AcceptEx() wants 16 bytes beyond the longest address, for each end.
constexpr DWORD kAcceptAddressSize = SocketAddress::kCapacity + 16;
static_assert(2 * kAcceptAddressSize <= kAcceptBufferSize);

OVERLAPPED* FreshOverlapped(IoOperation& operation) {
    return new (operation.overlapped) OVERLAPPED{};
}

HANDLE AsFile(const Socket& socket) {
    return reinterpret_cast<HANDLE>(socket.Handle());
}

/// An operation that succeeds at once completes through the port like a pending one.
int PostResult(bool succeeded) {
    return succeeded || WSAGetLastError() == WSA_IO_PENDING ? 0 : LastSocketError();
}

template <class Function>
int FetchExtension(const Socket& socket, GUID id, Function* function) {
    DWORD returned = 0;
    return CountOrError(WSAIoctl(socket.Handle(), SIO_GET_EXTENSION_FUNCTION_POINTER, &id,
                                 sizeof(id), function, sizeof(*function), &returned, nullptr,
                                 nullptr));
}

/// Posts a receive or a send. A datagram socket takes its receives with the sender's address.
int PostReceiveOrSendNow(SOCKET socket, bool datagram, IoOperation& operation) {
    WSABUF buffer{static_cast<ULONG>(operation.size), operation.data};
    OVERLAPPED* overlapped = FreshOverlapped(operation);
    if (operation.kind == IOCP_OP_SEND)
        return PostResult(WSASend(socket, &buffer, 1, nullptr, 0, overlapped, nullptr) == 0);

    DWORD flags = 0;
    if (!datagram)
        return PostResult(WSARecv(socket, &buffer, 1, nullptr, &flags, overlapped, nullptr) == 0);
    SocketAddress& from = operation.address;
    from.length = SocketAddress::kCapacity;
    return PostResult(WSARecvFrom(socket, &buffer, 1, nullptr, &flags, Raw(from), &from.length,
                                  overlapped, nullptr) == 0);
}

}  // namespace

struct CompletionPort::Impl {
    ~Impl() {
        if (port) CloseHandle(port);
    }

    int FetchExtensions(Family family) {
        Socket probe;
        int result = probe.Open(family, Protocol::kUdp);
        if (result == 0) result = FetchExtension(probe, WSAID_ACCEPTEX, &acceptEx);
        if (result == 0) result = FetchExtension(probe, WSAID_CONNECTEX, &connectEx);
        if (result == 0) result = FetchExtension(probe, WSAID_GETACCEPTEXSOCKADDRS, &getAddresses);
        return result;
    }

    int PostAccept(const Socket& listener, IoOperation& operation) const {
        if (const int failure = operation.accepted.Open(listener.GetFamily(), Protocol::kTcp))
            return failure;
        DWORD received = 0;
        return PostResult(acceptEx(listener.Handle(), operation.accepted.Handle(), operation.data,
                                   0, kAcceptAddressSize, kAcceptAddressSize, &received,
                                   FreshOverlapped(operation)));
    }

    int PostConnect(const Socket& socket, IoOperation& operation) const {
        // ConnectEx() takes a bound socket only, and reports it when this has failed.
        const char* wildcard = socket.GetFamily() == Family::kIPv4 ? "0.0.0.0" : "::";
        if (const auto local = ResolveSockAddr(wildcard, 0)) socket.Bind(*local);
        return PostResult(connectEx(socket.Handle(), Raw(operation.address),
                                    operation.address.length, nullptr, 0, nullptr,
                                    FreshOverlapped(operation)));
    }

    /// A failed completion names its failure by a general error (1225 for a refused connect), the
    /// operation by that of Windows Sockets (10061), as every other call does. A socket closed
    /// meanwhile no longer tells, but nobody asks for its result any more.
    int FailureOf(ULONG_PTR key, OVERLAPPED* overlapped, DWORD generalError) const {
        const SOCKET socket = key < keyCount ? sockets[key].load() : INVALID_SOCKET;
        DWORD bytes = 0;
        DWORD flags = 0;
        if (!WSAGetOverlappedResult(socket, overlapped, &bytes, FALSE, &flags)) {
            const int error = WSAGetLastError();
            if (error != 0 && error != WSAENOTSOCK) return ToFailure(error);
        }
        return ToFailure(static_cast<int>(generalError));
    }

    /// With too many operations outstanding (memory is short) Windows refuses a receive or a send
    /// at once. That is no fault of the connection: the operation is kept and tried again.
    int PostReceiveOrSend(const Socket& socket, IoOperation& operation) {
        const int result = PostReceiveOrSendNow(socket.Handle(), socket.IsDatagram(), operation);
        if (result != kErrWouldBlock) return result;
        const std::lock_guard guard(deferredLock);
        deferred.push_back({socket.Handle(), socket.IsDatagram(), &operation});
        // The threads may all wait without a time limit.
        if (!hasDeferred.exchange(true)) PostQueuedCompletionStatus(port, 0, kWakeKey, nullptr);
        return 0;
    }

    /// Returns whether some operations have still to wait.
    bool RetryDeferred() {
        if (!hasDeferred) return false;
        const std::lock_guard guard(deferredLock);
        const auto waiting = std::remove_if(deferred.begin(), deferred.end(), [&](Deferred& next) {
            // Once posted, the operation may complete on another thread at once.
            const int result = PostReceiveOrSendNow(next.socket, next.datagram, *next.operation);
            if (result == kErrWouldBlock) return false;
            if (result != 0) {
                next.operation->result = result;
                CompleteAsItIs(*next.operation);
            }
            return true;
        });
        deferred.erase(waiting, deferred.end());
        return hasDeferred = !deferred.empty();
    }

    /// Fails the operations of a socket that still wait, as closing fails those that are pending.
    void FailDeferred(unsigned key) {
        const std::lock_guard guard(deferredLock);
        const auto waiting = std::remove_if(deferred.begin(), deferred.end(), [&](Deferred& next) {
            if (next.operation->key != key) return false;
            next.operation->result = ToFailure(WSA_OPERATION_ABORTED);
            CompleteAsItIs(*next.operation);
            return true;
        });
        deferred.erase(waiting, deferred.end());
        hasDeferred = !deferred.empty();
    }

    void CompleteAsItIs(IoOperation& operation) const {
        PostQueuedCompletionStatus(port, 0, kAsItIsKey, FreshOverlapped(operation));
    }

    LPFN_ACCEPTEX acceptEx = nullptr;
    LPFN_CONNECTEX connectEx = nullptr;
    LPFN_GETACCEPTEXSOCKADDRS getAddresses = nullptr;
    HANDLE port = nullptr;
    unsigned keyCount = 0;
    std::unique_ptr<std::atomic<SOCKET>[]> sockets;  ///< that of each key, since Associate()

    struct Deferred {
        SOCKET socket;
        bool datagram;
        IoOperation* operation;
    };
    std::mutex deferredLock;
    std::vector<Deferred> deferred;  // guarded by deferredLock
    std::atomic<bool> hasDeferred{false};
};

CompletionPort::CompletionPort() = default;

CompletionPort::~CompletionPort() = default;

int CompletionPort::Open(unsigned keyCount, unsigned /*threadCount*/) {
    auto impl = std::make_unique<Impl>();
    impl->keyCount = keyCount;
    impl->sockets = std::make_unique<std::atomic<SOCKET>[]>(keyCount);
    if (impl->FetchExtensions(Family::kIPv6) != 0) {
        if (const int failure = impl->FetchExtensions(Family::kIPv4)) return failure;
    }
    impl->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (!impl->port) return LastSocketError();
    m_pImpl = std::move(impl);
    return 0;
}

void CompletionPort::Close() {
    m_pImpl.reset();
}

int CompletionPort::Associate(const Socket& socket, unsigned key) {
    if (!CreateIoCompletionPort(AsFile(socket), m_pImpl->port, key, 0)) return LastSocketError();
    if (key < m_pImpl->keyCount) m_pImpl->sockets[key] = socket.Handle();
    return 0;
}

void CompletionPort::Cancel(const Socket& socket, unsigned key) {
    m_pImpl->FailDeferred(key);
    // Closing does the same, but only when no other process has come by a copy of the handle.
    CancelIoEx(AsFile(socket), nullptr);
}

int CompletionPort::Post(const Socket& socket, IoOperation* operation) {
    switch (operation->kind) {
        case IOCP_OP_ACCEPT:
            return m_pImpl->PostAccept(socket, *operation);
        case IOCP_OP_CONNECT:
            return m_pImpl->PostConnect(socket, *operation);
        default:
            return m_pImpl->PostReceiveOrSend(socket, *operation);
    }
}

void CompletionPort::PostCompleted(IoOperation* operation) {
    m_pImpl->CompleteAsItIs(*operation);
}

IoOperation* CompletionPort::Wait(int ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        const bool retrying = m_pImpl->RetryDeferred();
        const DWORD waited = GetTickCount() - start;
        DWORD timeout = INFINITE;
        if (ms >= 0)
            timeout = waited < static_cast<DWORD>(ms) ? static_cast<DWORD>(ms) - waited : 0;
        if (retrying) timeout = std::min(timeout, kRetryMs);

        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL succeeded =
            GetQueuedCompletionStatus(m_pImpl->port, &bytes, &key, &overlapped, timeout);
        if (overlapped) {
            auto* operation = reinterpret_cast<IoOperation*>(overlapped);
            if (key == kAsItIsKey) return operation;
            operation->result = succeeded ? static_cast<int>(bytes)
                                          : m_pImpl->FailureOf(key, overlapped, GetLastError());
            return operation;
        }
        // Only a wake, or a time-out, lets the thread go on waiting; then the port itself failed.
        const bool timedOut = !succeeded && GetLastError() == WAIT_TIMEOUT;
        if (!succeeded && !timedOut) return nullptr;
        if (timedOut && ms >= 0 && GetTickCount() - start >= static_cast<DWORD>(ms)) return nullptr;
    }
}

int CompletionPort::FinishAccept(const Socket& listener, IoOperation* operation) {
    sockaddr* local = nullptr;
    sockaddr* peer = nullptr;
    int localLength = 0;
    int peerLength = 0;
    m_pImpl->getAddresses(operation->data, 0, kAcceptAddressSize, kAcceptAddressSize, &local,
                          &localLength, &peer, &peerLength);
    operation->address.length = std::min(peerLength, SocketAddress::kCapacity);
    std::memcpy(operation->address.bytes, peer, operation->address.length);

    const SOCKET accepted = operation->accepted.Handle();
    const int result = SetOption(accepted, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, listener.Handle());
    return result == 0 ? SetNonBlocking(accepted) : result;
}

int CompletionPort::FinishConnect(const Socket& socket) {
    return CountOrError(
        setsockopt(socket.Handle(), SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0));
}

}  // namespace kmr::platform

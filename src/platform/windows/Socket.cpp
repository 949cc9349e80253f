#include "platform/Socket.h"

#include <winsock2.h>

#include <versionhelpers.h>

#include <utility>

#include "platform/SystemSocket.h"

namespace kmr::platform {
namespace {

/// The switches for the two ICMP reports that would fail the next receive of a datagram socket.
constexpr DWORD kReportPortUnreachable = 0x9800000C;
constexpr DWORD kReportTimeExceeded = 0x9800000F;

void SwitchOff(SOCKET handle, DWORD control) {
    BOOL off = FALSE;
    DWORD returned = 0;
    WSAIoctl(handle, control, &off, sizeof(off), nullptr, 0, &returned, nullptr, nullptr);
}

/// For a socket that was made inheritable: a process started meanwhile has its copy already.
int KeepFromChildren(SOCKET handle) {
    return SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0)
               ? 0
               : ToFailure(static_cast<int>(GetLastError()));
}

/// A socket that no child process inherits, made so at once: a process that another thread starts
/// meanwhile gets no copy. Windows 7 before its first service pack lacks the flag.
SOCKET OpenUninherited(int family, int type, int protocol) {
    constexpr DWORD kFlags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;
    const SOCKET handle = WSASocketW(family, type, protocol, nullptr, 0, kFlags);
    if (handle != INVALID_SOCKET || WSAGetLastError() != WSAEINVAL) return handle;

    const SOCKET inheritable = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (inheritable == INVALID_SOCKET || KeepFromChildren(inheritable) == 0) return inheritable;
    closesocket(inheritable);
    return INVALID_SOCKET;
}

}  // namespace

int ToFailure(int systemError) {
    return -systemError;
}

int LastSocketError() {
    return ToFailure(WSAGetLastError());
}

int MaxBacklog() {
    // SOMAXCONN_HINT(65535) from Windows 8 on. What Windows 7 makes of that negative backlog is not
    // documented, and a listener that got the smallest would refuse every burst.
    static const int backlog = IsWindows8OrGreater() ? -65535 : SOMAXCONN;
    return backlog;
}

int SetNonBlocking(KSocketHandle handle) {
    constexpr long kSetNonBlocking = static_cast<long>(0x8004667E);
    u_long on = 1;
    return CountOrError(ioctlsocket(handle, kSetNonBlocking, &on));
}

int Socket::Open(Family family, Protocol protocol) {
    const SOCKET handle = protocol == Protocol::kTcp
                              ? OpenUninherited(SystemFamily(family), SOCK_STREAM, IPPROTO_TCP)
                              : OpenUninherited(SystemFamily(family), SOCK_DGRAM, IPPROTO_UDP);
    if (handle == kNoSocket) return LastSocketError();
    Socket opened(handle, family, protocol);
    if (const int failure = SetNonBlocking(handle)) return failure;

    if (opened.IsDatagram()) {
        SwitchOff(handle, kReportPortUnreachable);
        SwitchOff(handle, kReportTimeExceeded);
    }
    *this = std::move(opened);
    return 0;
}

void Socket::Close() {
    if (*this) closesocket(std::exchange(m_handle, kNoSocket));
}

int Socket::Accept(Socket* connection, SocketAddress* peer) const {
    const SOCKET handle = FillAddress(
        *peer, [&](sockaddr* raw, socklen_t* length) { return accept(m_handle, raw, length); });
    if (handle == kNoSocket) return LastSocketError();
    // Windows Sockets has no accept that makes the socket uninheritable at once.
    Socket accepted(handle, m_family, m_protocol);
    if (const int failure = KeepFromChildren(handle)) return failure;
    *connection = std::move(accepted);
    return 0;
}

int Socket::ReceiveFrom(char* data, int size, SocketAddress* from) const {
    return CountOrError(FillAddress(*from, [&](sockaddr* raw, socklen_t* length) {
        return recvfrom(m_handle, data, size, 0, raw, length);
    }));
}

int Socket::Send(std::initializer_list<std::string_view> pieces) const {
    WSABUF buffers[kMaxSendPieces];
    DWORD count = 0;
    for (const std::string_view piece : pieces) {
        if (count == kMaxSendPieces) break;
        buffers[count++] = {static_cast<ULONG>(piece.size()), const_cast<char*>(piece.data())};
    }
    DWORD sent = 0;
    const int result = WSASend(m_handle, buffers, count, &sent, 0, nullptr, nullptr);
    return result == 0 ? static_cast<int>(sent) : LastSocketError();
}

// Windows does not tell. Its sends complete once it has taken their bytes, and it goes on
// delivering them after a close, which is never abortive here, unless the peer sends more then.
int Socket::UndeliveredBytes() const {
    return 0;
}

}  // namespace kmr::platform

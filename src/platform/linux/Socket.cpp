#include "platform/Socket.h"

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/SystemSocket.h"

namespace kmr::platform {
namespace {

constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
constexpr int kOn = 1;

constexpr int kErrOther = -10107;
/// Pieces up to this size in all are copied into one block to be sent.
constexpr std::size_t kGatheredBytes = 2048;

/// The states in which the end of the outgoing stream has been queued and not yet acknowledged.
bool AwaitsAckOfEnd(unsigned state) {
    return state == TCP_FIN_WAIT1 || state == TCP_CLOSING || state == TCP_LAST_ACK;
}
constexpr std::pair<int, int> kFailures[] = {
    {0, 0},
    {EAGAIN, kErrWouldBlock},
    {EINPROGRESS, kErrWouldBlock},
    {EINTR, -10004},
    {EACCES, -10013},
    {EPERM, -10013},
    {EFAULT, -10014},
    {EINVAL, -10022},
    {EMFILE, kErrNoDescriptors},
    {ENFILE, kErrNoDescriptors},
    {EALREADY, -10037},
    {EBADF, -10038},
    {ENOTSOCK, -10038},
    {EDESTADDRREQ, -10039},
    {EMSGSIZE, kErrMessageSize},
    {EPROTONOSUPPORT, -10043},
    {EOPNOTSUPP, -10045},
    {EAFNOSUPPORT, -10047},
    {EADDRINUSE, -10048},
    {EADDRNOTAVAIL, -10049},
    {ENETDOWN, -10050},
    {ENETUNREACH, -10051},
    {ENETRESET, -10052},
    {ECONNABORTED, kErrConnectionAborted},
    {ECONNRESET, kErrConnectionReset},
    {ENOBUFS, kErrNoBuffers},
    {ENOMEM, kErrNoBuffers},
    {ENOSPC, kErrNoBuffers},
    {EISCONN, -10056},
    {ENOTCONN, -10057},
    {EPIPE, -10058},
    {ETIMEDOUT, -10060},
    {ECONNREFUSED, -10061},
    {EHOSTDOWN, -10064},
    {EHOSTUNREACH, -10065},
};

}  // namespace

int ToFailure(int systemError) {
    for (const auto& [number, failure] : kFailures) {
        if (number == systemError) return failure;
    }
    return kErrOther;
}

int LastSocketError() {
    return ToFailure(errno);
}

int SetNonBlocking(KSocketHandle handle) {
    // The switch alone would accept any kind of descriptor.
    int type = 0;
    socklen_t size = sizeof(type);
    if (getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return LastSocketError();
    return CountOrError(ioctl(handle, FIONBIO, &kOn));
}

int Socket::Open(Family family, Protocol protocol) {
    const int type = protocol == Protocol::kTcp ? SOCK_STREAM : SOCK_DGRAM;
    const int handle = socket(SystemFamily(family), type | kSocketFlags, 0);
    if (handle < 0) return LastSocketError();
    *this = Socket(handle, family, protocol);

    if (family == Family::kIPv6) SetOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, kOn);
    // For TCP this only frees a port in TIME_WAIT, which Windows does unasked.
    if (protocol == Protocol::kTcp) SetOption(handle, SOL_SOCKET, SO_REUSEADDR, kOn);
    return 0;
}

void Socket::Close() {
    if (*this) close(std::exchange(m_handle, kNoSocket));
}

int Socket::Accept(Socket* connection, SocketAddress* peer) const {
    const int handle = FillAddress(*peer, [&](sockaddr* raw, socklen_t* length) {
        return accept4(m_handle, raw, length, kSocketFlags);
    });
    if (handle < 0) return LastSocketError();
    *connection = Socket(handle, m_family, m_protocol);
    return 0;
}

int Socket::ReceiveFrom(char* data, int size, SocketAddress* from) const {
    const int fullSize = CountOrError(FillAddress(*from, [&](sockaddr* raw, socklen_t* length) {
        return recvfrom(m_handle, data, size, MSG_TRUNC, raw, length);
    }));
    return fullSize > size ? kErrMessageSize : fullSize;
}

int Socket::Send(std::initializer_list<std::string_view> pieces) const {
    const std::string_view* const end = pieces.begin() + std::min(pieces.size(), kMaxSendPieces);
    std::size_t total = 0;
    for (const std::string_view* piece = pieces.begin(); piece != end; ++piece) {
        total += piece->size();
    }
    // The system takes one block with less work than a vector: a single piece goes as it is, and
    // a few short ones, such as a reply's header and a small body, are copied together first.
    if (end - pieces.begin() == 1) {
        return CountOrError(send(m_handle, pieces.begin()->data(), total, kSendFlags));
    }
    if (total <= kGatheredBytes) {
        char block[kGatheredBytes];
        char* at = block;
        for (const std::string_view* piece = pieces.begin(); piece != end; ++piece) {
            if (!piece->empty()) std::memcpy(at, piece->data(), piece->size());
            at += piece->size();
        }
        return CountOrError(send(m_handle, block, total, kSendFlags));
    }
    iovec vectors[kMaxSendPieces];
    msghdr message{};
    message.msg_iov = vectors;
    for (const std::string_view* piece = pieces.begin(); piece != end; ++piece) {
        vectors[message.msg_iovlen++] = {const_cast<char*>(piece->data()), piece->size()};
    }
    return CountOrError(sendmsg(m_handle, &message, kSendFlags));
}

int Socket::UndeliveredBytes() const {
    int count = 0;
    ioctl(m_handle, SIOCOUTQ, &count);
    // The end of an ended stream counts as one until the peer has acknowledged it, and is no byte.
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (count > 0 && getsockopt(m_handle, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        AwaitsAckOfEnd(info.tcpi_state))
        --count;
    return count;
}

}  // namespace kmr::platform

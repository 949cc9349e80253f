/*
 * Wraps the system's socket calls behind results that read alike on Windows and Linux. Calls that
 * yield a count or a status go through CountOrError(), which turns a negative result into the
 * calling thread's last socket error. Addresses travel as raw bytes with a length: Raw() hands
 * them to the system, FillAddress() takes them back, and FieldAt() copies single fields out. A
 * Socket owns its handle, and a move leaves kNoSocket behind.
 */
#include "platform/Socket.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/SystemSocket.h"

namespace kmr::platform {
namespace {

// Both families keep the port at this offset, so it is read and written without a look at the
// family.
constexpr std::size_t kPortOffset = offsetof(sockaddr_in, sin_port);
static_assert(kPortOffset == offsetof(sockaddr_in6, sin6_port));

template <class Field>
Field FieldAt(const SocketAddress& address, std::size_t offset) {
    // A copy, unlike a cast of the byte array, depends on neither aliasing nor alignment.
    Field field;
    std::memcpy(&field, address.bytes + offset, sizeof(field));
    return field;
}

template <class Query>
std::optional<SocketAddress> QueryAddress(KSocketHandle handle, Query query) {
    SocketAddress address;
    const int result = FillAddress(
        address, [&](sockaddr* raw, socklen_t* length) { return query(handle, raw, length); });
    // The reason is dropped: an unconnected socket simply has no peer address.
    if (result != 0) return std::nullopt;
    return address;
}

}  // namespace

Family SocketAddress::GetFamily() const {
    // Whatever is not AF_INET6 counts as IPv4, also the zero bytes of an address that was never
    // filled.
    return FieldAt<sockaddr>(*this, 0).sa_family == AF_INET6 ? Family::kIPv6 : Family::kIPv4;
}

bool SocketAddress::IsIPv4Multicast() const {
    const unsigned char first = bytes[offsetof(sockaddr_in, sin_addr)];
    return GetFamily() == Family::kIPv4 && first >= 224 && first <= 239;
}

std::optional<SocketAddress> ResolveSockAddr(const char* host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (!host || getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return std::nullopt;

    SocketAddress address;
    address.length = std::min(static_cast<int>(found->ai_addrlen), SocketAddress::kCapacity);
    std::memcpy(address.bytes, found->ai_addr, address.length);
    freeaddrinfo(found);

    // Only the low 16 bits of the port count, so 65616 would become 80.
    const std::uint16_t wirePort = htons(static_cast<std::uint16_t>(port));
    std::memcpy(address.bytes + kPortOffset, &wirePort, sizeof(wirePort));
    return address;
}

int SockAddrToIp(const SocketAddress& address, char* ip, int* port) {
    if (!ip) return -1;
    if (getnameinfo(Raw(address), address.length, ip, kIpTextSize, nullptr, 0, NI_NUMERICHOST) != 0)
        return -1;
    if (port) *port = ntohs(FieldAt<std::uint16_t>(address, kPortOffset));
    return 0;
}

Socket::Socket(Socket&& other) noexcept
    : Socket(std::exchange(other.m_handle, kNoSocket), other.m_family, other.m_protocol) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Taken before Close(), so that assigning a socket to itself does not close the handle it is
    // about to keep.
    const KSocketHandle handle = std::exchange(other.m_handle, kNoSocket);
    Close();
    m_handle = handle;
    m_family = other.m_family;
    m_protocol = other.m_protocol;
    return *this;
}

int Socket::Bind(const SocketAddress& address) const {
    return CountOrError(bind(m_handle, Raw(address), address.length));
}

int Socket::Listen() const {
    return CountOrError(listen(m_handle, MaxBacklog()));
}

int Socket::Connect(const SocketAddress& address) const {
    return CountOrError(connect(m_handle, Raw(address), address.length));
}

int Socket::PendingError() const {
    int error = 0;
    socklen_t size = sizeof(error);
    // Reading SO_ERROR also clears it, so the outcome of a failed connect is there to be read
    // once.
    if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return LastSocketError();
    return ToFailure(error);
}

int Socket::Send(const char* data, int size) const {
    // On Linux the flags make a send on a broken stream return a failure, where SIGPIPE would end
    // the process by default.
    return CountOrError(send(m_handle, data, size, kSendFlags));
}

int Socket::SendTo(const char* data, int size, const SocketAddress& to) const {
    return CountOrError(sendto(m_handle, data, size, kSendFlags, Raw(to), to.length));
}

int Socket::Receive(char* data, int size) const {
    return CountOrError(recv(m_handle, data, size, 0));
}

void Socket::EndSending() const {
    shutdown(m_handle, kShutDownSending);
}

void Socket::SetReceiveBuffer(int size) const {
    SetOption(m_handle, SOL_SOCKET, SO_RCVBUF, size);
}

void Socket::JoinIPv4Group(const SocketAddress& group) const {
    ip_mreq request{};  // on the default interface
    // Read as IPv4 without a check, so the caller must pass an IPv4 group.
    request.imr_multiaddr = FieldAt<sockaddr_in>(group, 0).sin_addr;
    SetOption(m_handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
}

std::optional<SocketAddress> Socket::LocalAddress() const {
    return QueryAddress(m_handle, getsockname);
}

std::optional<SocketAddress> Socket::PeerAddress() const {
    return QueryAddress(m_handle, getpeername);
}

}  // namespace kmr::platform

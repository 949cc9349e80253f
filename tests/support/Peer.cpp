#include "support/Peer.h"

#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <utility>

#include "support/Wait.h"

namespace kmr::test {
namespace {

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
constexpr int kSendFlags = 0;
constexpr int kSocketFlags = 0;
const auto kTimeout = static_cast<DWORD>(kPatience.count());

bool TimedOut() {
    return WSAGetLastError() == WSAETIMEDOUT;
}
#else
using Native = int;
using Length = std::size_t;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kSocketFlags = SOCK_CLOEXEC;
const timeval kTimeout{static_cast<decltype(timeval::tv_sec)>(kPatience.count() / 1000), 0};
constexpr auto closesocket = close;

bool TimedOut() {
    return errno == EAGAIN;
}
#endif

constexpr std::size_t kReadSize = 0x10000;

struct Address {
    Address(const char* ip, int port) {
        if (inet_pton(AF_INET6, ip, &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
        } else {
            inet_pton(AF_INET, ip, &v4.sin_addr);
            v4.sin_family = AF_INET;
            size = sizeof(v4);
        }
        v4.sin_port = htons(static_cast<std::uint16_t>(port));  // at the same place in both
    }

    std::intptr_t OpenSocket(int type) const {
        return static_cast<std::intptr_t>(socket(any.sa_family, type | kSocketFlags, 0));
    }

    union {
        sockaddr_in6 v6{};
        sockaddr_in v4;
        sockaddr any;
    };
    socklen_t size = sizeof(v6);
};

Native NativeOf(const Peer& peer) {
    return static_cast<Native>(peer.Handle());
}

template <class T>
void SetOption(const Peer& peer, int level, int option, const T& value) {
    setsockopt(NativeOf(peer), level, option, reinterpret_cast<const char*>(&value), sizeof(value));
}

/// Appends what one read of at most `count` bytes brings, and returns the result of the read.
long ReadInto(const Peer& peer, std::string& bytes, std::size_t count) {
    const std::size_t before = bytes.size();
    count = std::min(count, kReadSize);
    bytes.resize(before + count);
    const long result = recv(NativeOf(peer), &bytes[before], static_cast<Length>(count), 0);
    bytes.resize(before + std::max(result, 0L));
    return result;
}

}  // namespace

Peer::Peer(std::intptr_t socket) : m_socket(socket) {
    if (!IsOpen()) return;
    SetOption(*this, SOL_SOCKET, SO_RCVTIMEO, kTimeout);
    SetOption(*this, SOL_SOCKET, SO_SNDTIMEO, kTimeout);
}

Peer::Peer(Peer&& other) noexcept : m_socket(std::exchange(other.m_socket, kNone)) {}

Peer& Peer::operator=(Peer&& other) noexcept {
    std::swap(m_socket, other.m_socket);
    return *this;
}

Peer Peer::Connect(int port, const char* ip, int receiveBuffer) {
    const Address address(ip, port);
    Peer peer(address.OpenSocket(SOCK_STREAM));
    SetOption(peer, IPPROTO_TCP, TCP_NODELAY, 1);
    if (receiveBuffer > 0) SetOption(peer, SOL_SOCKET, SO_RCVBUF, receiveBuffer);
    if (connect(NativeOf(peer), &address.any, address.size) != 0) peer.Close();
    return peer;
}

Peer Peer::Listen(const char* ip, int port, int backlog) {
    const Address address(ip, port);
    Peer peer(address.OpenSocket(SOCK_STREAM));
    if (bind(NativeOf(peer), &address.any, address.size) != 0 ||
        listen(NativeOf(peer), backlog) != 0) {
        peer.Close();
    }
    return peer;
}

Peer Peer::Udp(const char* ip) {
    const Address address(ip, 0);
    Peer peer(address.OpenSocket(SOCK_DGRAM));
    if (bind(NativeOf(peer), &address.any, address.size) != 0) peer.Close();
    return peer;
}

Peer Peer::Accept() const {
#ifdef _WIN32
    // There the receive time-out does not apply to accept.
    fd_set listener{1, {NativeOf(*this)}};
    timeval patience{static_cast<long>(kTimeout / 1000), 0};
    if (select(0, &listener, nullptr, nullptr, &patience) != 1) return {};
#endif
    return Peer(static_cast<std::intptr_t>(accept(NativeOf(*this), nullptr, nullptr)));
}

int Peer::Port() const {
    Address address("::", 0);
    getsockname(NativeOf(*this), &address.any, &address.size);
    return ntohs(address.v4.sin_port);
}

bool Peer::Send(std::string_view bytes) const {
    while (!bytes.empty()) {
        const auto count = static_cast<Length>(std::min(bytes.size(), kReadSize));
        const auto sent = send(NativeOf(*this), bytes.data(), count, kSendFlags);
        if (sent <= 0) return false;
        bytes.remove_prefix(sent);
    }
    return true;
}

bool Peer::SendTo(std::string_view datagram, int port, const char* ip) const {
    const Address address(ip, port);
    return sendto(NativeOf(*this), datagram.data(), static_cast<Length>(datagram.size()), 0,
                  &address.any, address.size) >= 0;
}

std::string Peer::Receive(std::size_t count) const {
    std::string bytes;
    bytes.reserve(count);
    while (bytes.size() < count && ReadInto(*this, bytes, count - bytes.size()) > 0) continue;
    return bytes;
}

std::string Peer::ReceiveThrough(std::string_view delimiter) const {
    std::string bytes;
    const auto complete = [&] {
        return bytes.size() >= delimiter.size() &&
               std::string_view(bytes).substr(bytes.size() - delimiter.size()) == delimiter;
    };
    while (!complete() && ReadInto(*this, bytes, 1) > 0) continue;
    return bytes;
}

std::string Peer::ReceiveSome() const {
    std::string bytes;
    ReadInto(*this, bytes, kReadSize);
    return bytes;
}

std::optional<std::string> Peer::ReceiveUntilClosed() const {
    std::string bytes;
    long result = 0;
    while ((result = ReadInto(*this, bytes, kReadSize)) > 0) continue;
    if (result < 0 && TimedOut()) return std::nullopt;
    return bytes;
}

void Peer::ShutDownSending() const {
    constexpr int kSending = 1;  // SD_SEND or SHUT_WR
    shutdown(NativeOf(*this), kSending);
}

void Peer::Reset() {
    SetOption(*this, SOL_SOCKET, SO_LINGER, linger{1, 0});
    Close();
}

void Peer::Close() {
    if (IsOpen()) closesocket(NativeOf(*this));
    m_socket = kNone;
}

namespace {

/// The ports that the system hands out to sockets that connect without binding. Wine's sockets
/// are the host's, so a Windows build assumes the union of Linux's and Windows's defaults.
std::pair<int, int> EphemeralPorts() {
    std::pair<int, int> range{32768, 65535};
#ifndef _WIN32
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> range.first >> range.second;
#endif
    return range;
}

}  // namespace

int FreePort() {
    // Another test's connection could otherwise take the port before its server binds it.
    constexpr int kLowest = 10'000;
    constexpr int kHighest = 65'535;
    const auto [first, last] = EphemeralPorts();
    const bool below = first - kLowest >= kHighest - last;
    const int lowest = below ? kLowest : last + 1;
    const int highest = below ? first - 1 : kHighest;
    // A range that leaves no room outside it lets the system choose.
    const int attempts = lowest <= highest ? 100 : 0;
    std::uniform_int_distribution<int> pick(lowest, std::max(lowest, highest));
    thread_local std::minstd_rand random(std::random_device{}());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int port = pick(random);
        if (Peer::Listen("0.0.0.0", port).IsOpen()) return port;
    }
    return Peer::Listen().Port();
}

std::string Pattern(std::size_t size) {
    std::minstd_rand random;
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() >> 8);
    return bytes;
}

}  // namespace kmr::test

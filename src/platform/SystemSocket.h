#pragma once

// The system's socket interface, for the sources of this layer only.

#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#endif

#include "platform/Socket.h"

namespace kmr::platform {

#ifdef _WIN32
inline constexpr int kSendFlags = 0;
inline constexpr int kShutDownSending = SD_SEND;
/// Asks for the longest backlog that the system allows: SOMAXCONN gives about 200 on client
/// editions.
int MaxBacklog();
#else
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline constexpr int kShutDownSending = SHUT_WR;
/// Linux cuts a longer backlog down to its own maximum, which may be above SOMAXCONN.
constexpr int MaxBacklog() {
    return INT_MAX;
}
#endif

/// Why the calling thread's last socket call failed.
int LastSocketError();

/// The result of a call that gives a count, or a negative value on failure.
template <class Count>
int CountOrError(Count result) {
    return result < 0 ? LastSocketError() : static_cast<int>(result);
}

/// The failure for one of the system's own error numbers, and 0 for 0.
int ToFailure(int systemError);

constexpr int SystemFamily(Family family) {
    return family == Family::kIPv4 ? AF_INET : AF_INET6;
}

inline const sockaddr* Raw(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes);
}

inline sockaddr* Raw(SocketAddress& address) {
    return reinterpret_cast<sockaddr*>(address.bytes);
}

/// Lets `call` fill an address through the usual pair of pointers, and returns its result.
template <class Call>
auto FillAddress(SocketAddress& address, Call call) {
    socklen_t length = SocketAddress::kCapacity;
    const auto result = call(Raw(address), &length);
    address.length = static_cast<int>(length);
    return result;
}

template <class Value>
int SetOption(KSocketHandle handle, int level, int name, const Value& value) {
    return CountOrError(
        setsockopt(handle, level, name, reinterpret_cast<const char*>(&value), sizeof(value)));
}

}  // namespace kmr::platform

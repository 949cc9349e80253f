#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <kmr/KSocketHandle.h>

// Failures are negated Windows Sockets errors on every system.
namespace kmr::platform {

inline constexpr int kErrNoDescriptors = -10024;
inline constexpr int kErrWouldBlock = -10035;
inline constexpr int kErrMessageSize = -10040;
inline constexpr int kErrConnectionAborted = -10053;
inline constexpr int kErrConnectionReset = -10054;
inline constexpr int kErrNoBuffers = -10055;

inline constexpr KSocketHandle kNoSocket = static_cast<KSocketHandle>(-1);

/// The room for a numeric address and its NUL.
inline constexpr int kIpTextSize = 46;

enum class Family { kIPv4, kIPv6 };
enum class Protocol { kTcp, kUdp };

/// An address and a port in the system's form.
struct SocketAddress {
    static constexpr int kCapacity = 128;

    Family GetFamily() const;
    bool IsIPv4Multicast() const;

    alignas(8) unsigned char bytes[kCapacity] = {};
    int length = kCapacity;
};

/// The first address of `host`. Looking up a name may take seconds.
std::optional<SocketAddress> ResolveSockAddr(const char* host, int port);
/// Writes the numeric text and the port; `port` may be null. Returns 0, or -1 without writing.
int SockAddrToIp(const SocketAddress& address, char* ip, int* port);

int SetNonBlocking(KSocketHandle handle);

/// Owns a non-blocking socket, which child processes do not inherit. Unless it says otherwise, an
/// operation returns 0 or a failure.
class Socket {
public:
    Socket() = default;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    ~Socket() { Close(); }

    /// An IPv6 socket is IPv6 only. No error comes back to a datagram socket from where it sent.
    int Open(Family family, Protocol protocol);
    void Close();

    explicit operator bool() const { return m_handle != kNoSocket; }
    KSocketHandle Handle() const { return m_handle; }
    Family GetFamily() const { return m_family; }
    bool IsDatagram() const { return m_protocol == Protocol::kUdp; }

    int Bind(const SocketAddress& address) const;
    /// Listens with the longest backlog that the system allows.
    int Listen() const;
    int Accept(Socket* connection, SocketAddress* peer) const;
    /// kErrWouldBlock means that the connect is under way.
    int Connect(const SocketAddress& address) const;
    /// How a connect has ended.
    int PendingError() const;

    /// These four return the byte count. Receive() gives 0 at the end of the stream, and
    /// ReceiveFrom() consumes a datagram that does not fit with kErrMessageSize.
    int Send(const char* data, int size) const;
    /// Sends the pieces one after the other in one call, as far as the system takes them at once:
    /// the first kMaxSendPieces of them at most.
    int Send(std::initializer_list<std::string_view> pieces) const;
    static constexpr std::size_t kMaxSendPieces = 4;
    int SendTo(const char* data, int size, const SocketAddress& to) const;
    int Receive(char* data, int size) const;
    int ReceiveFrom(char* data, int size, SocketAddress* from) const;

    /// Ends the outgoing stream behind the bytes sent so far.
    void EndSending() const;
    /// The bytes that the system has taken but not yet delivered; 0 where it does not tell.
    int UndeliveredBytes() const;

    void SetReceiveBuffer(int size) const;
    void JoinIPv4Group(const SocketAddress& group) const;

    std::optional<SocketAddress> LocalAddress() const;
    std::optional<SocketAddress> PeerAddress() const;

private:
    Socket(KSocketHandle handle, Family family, Protocol protocol)
        : m_handle(handle), m_family(family), m_protocol(protocol) {}

    KSocketHandle m_handle = kNoSocket;
    Family m_family = Family::kIPv4;
    Protocol m_protocol = Protocol::kTcp;
};

}  // namespace kmr::platform

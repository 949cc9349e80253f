#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kmr::test {

inline constexpr char kLoopback[] = "127.0.0.1";

/// The other end of a test: a plain blocking socket that owes nothing to the library.
/// No operation waits longer than kPatience.
class Peer {
public:
    /// Each of these gives a peer that is not open when it fails.
    static Peer Connect(int port, const char* ip = kLoopback, int receiveBuffer = 0);
    static Peer Listen(const char* ip = kLoopback, int port = 0, int backlog = 64);
    static Peer Udp(const char* ip = kLoopback);
    Peer Accept() const;

    Peer() = default;
    Peer(Peer&& other) noexcept;
    Peer& operator=(Peer&& other) noexcept;
    ~Peer() { Close(); }

    bool IsOpen() const { return m_socket != kNone; }
    std::intptr_t Handle() const { return m_socket; }
    int Port() const;

    /// Returns whether all the bytes were sent.
    bool Send(std::string_view bytes) const;
    bool SendTo(std::string_view datagram, int port, const char* ip = kLoopback) const;

    /// These two give less than was asked for when the stream ends or patience runs out.
    std::string Receive(std::size_t count) const;
    std::string ReceiveThrough(std::string_view delimiter) const;
    /// One datagram, or what one read of a stream brings; nothing at its end.
    std::string ReceiveSome() const;
    /// All bytes up to a close or a reset; nothing when the connection stays open.
    std::optional<std::string> ReceiveUntilClosed() const;

    void ShutDownSending() const;
    /// Closes with a reset instead of the usual handshake.
    void Reset();
    void Close();

private:
    static constexpr std::intptr_t kNone = -1;

    explicit Peer(std::intptr_t socket);

    std::intptr_t m_socket = kNone;
};

/// A TCP port that was free a moment ago, and that no outgoing connection of the system takes.
int FreePort();

/// Bytes in which a lost, repeated or misplaced piece shows. They include every byte value.
std::string Pattern(std::size_t size);

}  // namespace kmr::test

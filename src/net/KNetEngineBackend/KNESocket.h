#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include <kmr/KSocketHandler.h>

#include "net/KNetEngineBackend/KBuffer.h"
#include "platform/Socket.h"

namespace kmr {

/// An address that may not have been found. Names are resolved before a stripe is locked, since a
/// look-up would hold up every socket of the stripe.
using ResolvedAddress = std::optional<platform::SocketAddress>;

// The life of a socket. Each transition is a member of KNESocket, and is made with the stripe of
// the socket's id held.
//
//   from                      transition           to                     made by
//   CREATED                   MarkListening()      LISTENING              StartTcpServer()
//   CREATED                   MarkDatagrams()      UDP_READY              StartUDP()
//   CREATED                   MarkConnecting()     CONNECTING             StartTcpClient()
//   CREATED or CONNECTING     MarkConnected()      TCP_READY              the connect's success
//   CREATED                   EnterAnnouncement()  TCP_IN_CALLBACK        DeliverConnection()
//   LISTENING                 EnterCallback()      IN_ACCEPT              DeliverConnection()
//   TCP_READY or UDP_READY    EnterCallback()      its IN_CALLBACK        DeliverData()
//   IN_ACCEPT or IN_CALLBACK  LeaveCallback()      its ready state        the callback's return
//   CLOSE_PENDING             LeaveCallback()      CLOSED                 the callback's return
//   IN_ACCEPT or IN_CALLBACK  MarkClosed()         CLOSE_PENDING          DoClose()
//   any other open state      MarkClosed()         CLOSED                 DoClose()
//
// A CLOSED record waits for the backend thread, which takes it out of the table, calls OnClose()
// and frees the id.
enum SocketState {
    SOCK_CREATED = 1,      ///< has an id and a handler, and nothing to do yet
    SOCK_LISTENING,        ///< accepts connections
    SOCK_IN_ACCEPT,        ///< a listener inside OnConnect()
    SOCK_CONNECTING,       ///< a connect has been started and has not ended
    SOCK_TCP_READY,        ///< a connection that may send, and receives
    SOCK_TCP_IN_CALLBACK,  ///< inside OnData(), or being announced by its listener's OnConnect()
    SOCK_UDP_READY,        ///< bound, and receives datagrams
    SOCK_UDP_IN_CALLBACK,  ///< inside OnData()
    SOCK_CLOSE_PENDING,    ///< closed during a callback, which has yet to return
    SOCK_CLOSED,           ///< waiting for the backend thread to release it
};

/// The other end as a handler is told it.
struct Endpoint {
    Endpoint() = default;
    explicit Endpoint(const platform::SocketAddress& address) {
        platform::SockAddrToIp(address, ip, &port);
    }

    char ip[platform::kIpTextSize] = "";
    int port = -1;
};

/// The record behind a socket id. The id's stripe guards all of it.
class KNESocket {
public:
    static constexpr int kMaxDatagram = 0x10000;
    /// From a record's Send(): the stream has lost bytes, so the socket has to be closed.
    static constexpr int kErrStreamTorn = -2;

    /// How long a connection may go without progress.
    struct Patience {
        int periodMs;
        std::int64_t undelivered;  ///< at the last look
        int quietMs = 0;           ///< since `undelivered` last fell, where looks come more often
    };

    /// Bytes taken in and not yet delivered.
    struct PendingRecv {
        Endpoint from;
        KRef<KBuffer> chunk;
    };

    KNESocket(KRef<KSocketHandler> handler, int recvChunk)
        : m_handler(std::move(handler)), m_nRecvChunk(recvChunk) {}
    KNESocket(const KNESocket&) = delete;
    KNESocket& operator=(const KNESocket&) = delete;
    virtual ~KNESocket() = default;

    SocketState State() const { return m_nState; }
    bool IsListener() const { return m_nState == SOCK_LISTENING || m_nState == SOCK_IN_ACCEPT; }
    bool IsConnected() const {
        return m_nState == SOCK_TCP_READY || m_nState == SOCK_TCP_IN_CALLBACK;
    }
    bool IsUdp() const { return m_nState == SOCK_UDP_READY || m_nState == SOCK_UDP_IN_CALLBACK; }
    bool IsInCallback() const {
        return m_nState == SOCK_IN_ACCEPT || m_nState == SOCK_TCP_IN_CALLBACK ||
               m_nState == SOCK_UDP_IN_CALLBACK;
    }
    bool IsClosed() const { return m_nState == SOCK_CLOSE_PENDING || m_nState == SOCK_CLOSED; }
    bool IsConnecting() const { return m_nState == SOCK_CONNECTING; }
    bool CanSend() const { return IsUdp() || IsConnected() || IsConnecting(); }

    // The transitions of the table above.

    void MarkListening();
    void MarkDatagrams();
    void MarkConnecting();
    void MarkConnected();
    /// An accepted connection, whose handler its listener's OnConnect() is about to choose.
    void EnterAnnouncement();
    /// A socket that is ready for input, and whose handler is about to be called.
    void EnterCallback();
    /// Returns whether the socket is still open; when it is not, its id may be released.
    bool LeaveCallback();
    /// Returns whether the id may be released now, rather than when the callback that runs returns.
    bool MarkClosed();

    /// After a failure of these two the record is still in SOCK_CREATED.
    int StartTcpServer(const ResolvedAddress& local);
    int StartUDP(const ResolvedAddress& local, int localPort, const ResolvedAddress& remote);

    int SetSendBufSize(int limit);
    int GetSendBufSize(int* queued, int* limit) const;
    int SetRecvBufSize(int size);
    int GetSockAddr(char* localIp, int* localPort, char* peerIp, int* peerPort) const;

    /// The bytes that are queued or in flight.
    int Outstanding() const { return m_nSendLimit - m_nSendAllowance; }
    /// The bytes that may still be queued.
    int SendAllowance() const { return m_nSendAllowance; }
    /// Those, and the bytes that the system still holds.
    std::int64_t Undelivered() const {
        return std::int64_t{Outstanding()} + m_sock.UndeliveredBytes();
    }

    /// Whether the socket reads nothing for now, since too much waits to be sent.
    bool WaitsForSends() const {
        // What a lingering connection receives is dropped, and left unread it would turn the close
        // into a reset.
        return m_nHoldInputAbove > 0 && Outstanding() > m_nHoldInputAbove && !m_linger;
    }

    /// Keeps received bytes to be delivered after those that wait already.
    void KeepPending(const Endpoint& from, const char* data, int len);
    /// Keeps bytes that were delivered but not used, to be delivered again before all others.
    void PutBack(const char* data, int len);
    /// The oldest of the bytes that wait.
    std::optional<PendingRecv> TakePending();
    /// What the waiting bytes take up, bookkeeping included.
    std::size_t PendingFootprint() const { return m_nPendingFootprint; }

    /// Whether a receive has given an empty or overlong datagram. Any sender can cause that, so it
    /// must not close the socket.
    bool IsUnfitDatagram(int result) const {
        return IsUdp() &&
               (result == 0 || result > m_nRecvChunk || result == platform::kErrMessageSize);
    }

    KRef<KSocketHandler> m_handler;  // of an accepted socket: empty until OnConnect() has returned
    platform::Socket m_sock;
    unsigned m_nSid = KNE_INVALID_SID;
    unsigned m_nSerial = 0;  // tells this record from earlier ones of the same id
    bool m_bTimerArmed = false;
    bool m_bInputEnded = false;
    std::optional<Patience> m_linger;  // for a connection that closes once its peer has everything
    bool m_bSendingEnded = false;      // of a lingering connection: its peer has all but the bytes
                                       // that the system still holds
    std::optional<Patience> m_idle;    // for a connection that closes when its peer is silent
    bool m_bHeard = false;             // since the idle limit last looked
    int m_nHoldInputAbove = 0;         // no limit when 0
    bool m_bInputHeld = false;         // until fewer bytes wait to be sent

protected:
    static constexpr int kDefaultSendLimit = 0x40000;

    /// Whether Send() may go ahead with these arguments, given a state that allows it.
    bool AcceptsBytes(const char* data, int len) const {
        return !m_linger && len >= 0 && (data || len == 0);
    }
    /// Returns the byte count or -1.
    int SendDatagram(const char* data, int len, const ResolvedAddress& to) const;
    /// Copies bytes, which have to fit the allowance, to the end of the send queue.
    void Enqueue(const char* data, int len);

    ResolvedAddress m_remoteAddr;              // where Send() sends datagrams
    int m_nSendAllowance = kDefaultSendLimit;  // the limit less what is outstanding
    int m_nSendLimit = kDefaultSendLimit;
    std::deque<KRef<KBuffer>> m_queSend;
    int m_nRecvChunk;

private:
    SocketState m_nState = SOCK_CREATED;
    std::deque<PendingRecv> m_quePending;
    std::size_t m_nPendingFootprint = 0;

    int OpenBound(const platform::SocketAddress& local, platform::Protocol protocol);
};

}  // namespace kmr

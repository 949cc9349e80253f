#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include <kmr/KSocketHandler.h>

#include "net/KNetEngineBackend/KBuffer.h"
#include "platform/Socket.h"

namespace kmr {

/// An address that may not have been found. Names are resolved before a stripe is locked, since a
/// look-up would hold up every socket of the stripe.
using ResolvedAddress = std::optional<platform::SocketAddress>;
/// What one send takes, in pieces that leave one after the other.
using SendPieces = std::initializer_list<std::string_view>;

inline std::int64_t SizeOf(SendPieces pieces) {
    std::int64_t size = 0;
    for (const std::string_view piece : pieces) size += static_cast<std::int64_t>(piece.size());
    return size;
}

// The life of a socket. Each transition is a member of KNESocket, and is made with the stripe of
// the socket's id held. A transition from a state that the table does not give it is a fault of
// the backend, which stops debug and sanitizer builds (kStartsOf in KNESocket.cpp).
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
//
// The rest of a socket's life is changed by members of its own too, with the same stripe held:
//
//   what happens                 member                   made by
//   it gets its id               TakeId()                 the table, as it installs the record
//   it gets its handler          Adopt()                  an accepted one, once OnConnect() returns
//   its timer is armed, removed  MarkTimerArmed(),        ArmTimer(), RemoveTimer()
//                                MarkTimerRemoved()
//   it is heard                  MarkHeard()              a delivery or its end, until the review
//   its input ends               MarkInputEnded()         the peer's end, or a failed receive
//   its input is held, let go    HoldInputWhileSending()  DeliverPending(), above HoldInputAbove()
//   memory is offered for input  Lend()                   ReceiveInto(), from inside OnData()
//   the offer ends               TakeLent()               the next receive's post, or a delivery
//   it lingers                   BeginLinger()            CloseWhenSent(), or an end while sending
//   its lingering stream ends    EndLingeringStream()     ContinueLinger(), once nothing is queued
//   it is limited when idle      LimitIdleness()          SetIdleLimit()
//   its patience is reviewed     ReviewPatience()         its timer, which closes it if it is spent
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

    /// Memory that the handler offers for the next receive; see KNetEngineAccess::ReceiveInto().
    struct Lent {
        KRef<KRefObj> owner;
        char* at = nullptr;
        int len = 0;
    };

    /// Bytes taken in and not yet delivered.
    struct PendingRecv {
        Endpoint from;
        KRef<KBuffer> chunk;
    };

    KNESocket(KRef<KSocketHandler> handler, int recvChunk)
        : m_nRecvChunk(recvChunk), m_handler(std::move(handler)) {}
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

    // Who the socket is, and whom it tells.

    unsigned Sid() const { return m_nSid; }
    /// Tells this record from earlier ones of the same id.
    unsigned Serial() const { return m_nSerial; }
    /// The record takes the id under which the table holds it.
    void TakeId(unsigned sid, unsigned serial);
    /// Of an accepted socket: empty until its listener's OnConnect() has returned.
    const KRef<KSocketHandler>& Handler() const { return m_handler; }
    /// An accepted socket gets the handler that its listener's OnConnect() chose.
    void Adopt(const KRef<KSocketHandler>& handler);
    /// Hands the handler over to be told of the close, once the record is gone.
    KRef<KSocketHandler> GiveUpHandler() { return std::move(m_handler); }

    // The system socket.

    const platform::Socket& SystemSocket() const { return m_sock; }
    /// The peer gets the end of the stream; what it sends still arrives.
    void EndSending() { m_sock.EndSending(); }
    void CloseSystemSocket() { m_sock.Close(); }

    // The one timer of a socket, which the backend keeps.

    bool HasTimer() const { return m_bTimerArmed; }
    void MarkTimerArmed() { m_bTimerArmed = true; }
    /// Returns whether a timer was armed.
    bool MarkTimerRemoved() { return std::exchange(m_bTimerArmed, false); }

    // Input.

    /// The peer has ended its stream, or receiving has failed.
    void MarkInputEnded() { m_bInputEnded = true; }
    bool InputEnded() const { return m_bInputEnded; }
    /// Something has arrived, or its callback has ended: a sign of life for the idle limit.
    void MarkHeard() { m_bHeard = true; }
    /// Reads nothing while over `bytes` wait to be sent; 0 lifts the limit.
    void HoldInputAbove(int bytes) { m_nHoldInputAbove = bytes; }
    /// Holds the input while too much waits to be sent, and lets it go otherwise. Returns whether
    /// it is held.
    bool HoldInputWhileSending() { return m_bInputHeld = WaitsForSends(); }
    /// Whether the input waits until fewer bytes wait to be sent.
    bool InputHeld() const { return m_bInputHeld; }
    /// Takes an offer of memory for the next receive, in place of any earlier one.
    void Lend(Lent lent) { m_lent = std::move(lent); }
    /// Ends the offer, which the next receive or else the next delivery does.
    Lent TakeLent() { return std::exchange(m_lent, Lent()); }

    // Patience: how long a connection may go without progress.

    /// Whether the connection closes once its peer has everything, refusing more to send.
    bool Lingers() const { return m_linger.has_value(); }
    /// Starts lingering, with a period of `patienceMs`. Returns false when it lingers already.
    bool BeginLinger(int patienceMs);
    /// Ends the stream of a lingering connection whose peer has been handed everything, and gives
    /// the peer `waitMs` once the system has delivered it all. Returns false when it did so
    /// already.
    bool EndLingeringStream(int waitMs);
    /// Has the connection close when its peer is silent and takes nothing for `periodMs`.
    void LimitIdleness(int periodMs);
    /// At the end of a period of the socket's timer. Returns the next period when the connection
    /// has made progress since the last look, or nothing when it is to be closed: it has made
    /// none, or it has no patience at all, as a connect that has not ended in time. A connection
    /// that is inside a callback has made progress; one whose lingering stream has ended is closed
    /// once the system has delivered everything.
    std::optional<int> ReviewPatience();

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
    /// The same for what is left of the pieces after the first `sent` bytes.
    void Enqueue(SendPieces pieces, std::int64_t sent);

    platform::Socket m_sock;
    ResolvedAddress m_remoteAddr;              // where Send() sends datagrams
    int m_nSendAllowance = kDefaultSendLimit;  // the limit less what is outstanding
    int m_nSendLimit = kDefaultSendLimit;
    std::deque<KRef<KBuffer>> m_queSend;
    int m_nRecvChunk;

private:
    struct Patience {
        int periodMs;
        std::int64_t undelivered;  // at the last look
        int quietMs = 0;           // since `undelivered` last fell, where looks come more often
    };

    std::optional<int> Review(Patience& patience, bool heard) const;
    std::optional<int> AwaitPeersEnd(Patience& patience, int lookMs) const;

    /// Whether the state is one of `states`, a set of bits by state.
    bool IsIn(unsigned states) const { return (states >> m_nState & 1U) != 0; }

    SocketState m_nState = SOCK_CREATED;
    KRef<KSocketHandler> m_handler;
    unsigned m_nSid = KNE_INVALID_SID;
    unsigned m_nSerial = 0;
    bool m_bTimerArmed = false;
    bool m_bInputEnded = false;
    std::optional<Patience> m_linger;  // for a connection that closes once its peer has everything
    std::optional<int> m_peerEndMs;    // how long a lingering connection's peer has to end its side
    std::optional<Patience> m_idle;    // for a connection that closes when its peer is silent
    bool m_bHeard = false;             // since the idle limit last looked
    int m_nHoldInputAbove = 0;         // no limit when 0
    bool m_bInputHeld = false;         // until fewer bytes wait to be sent
    Lent m_lent;                       // for the next receive
    std::deque<PendingRecv> m_quePending;
    std::size_t m_nPendingFootprint = 0;

    int OpenBound(const platform::SocketAddress& local, platform::Protocol protocol);
};

}  // namespace kmr

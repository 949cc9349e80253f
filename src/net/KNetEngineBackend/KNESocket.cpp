#include "net/KNetEngineBackend/KNESocket.h"

#include <algorithm>
#include <initializer_list>

#include "platform/Check.h"

namespace kmr {
namespace {

constexpr int kMaxSendLimit = 0x7D000000;
constexpr int kMaxSendPiece = 0x40000;
constexpr int kMaxRecvChunk = 0x20000;
constexpr int kChunksPerSystemBuffer = 4;

constexpr unsigned StateSet(std::initializer_list<SocketState> states) {
    unsigned set = 0;
    for (const SocketState state : states) set |= 1U << state;
    return set;
}

constexpr unsigned kOpenStates =
    StateSet({SOCK_CREATED, SOCK_LISTENING, SOCK_IN_ACCEPT, SOCK_CONNECTING, SOCK_TCP_READY,
              SOCK_TCP_IN_CALLBACK, SOCK_UDP_READY, SOCK_UDP_IN_CALLBACK});

/// The transitions of the table above SocketState.
enum Step {
    kMarkListening,
    kMarkDatagrams,
    kMarkConnecting,
    kMarkConnected,
    kEnterAnnouncement,
    kEnterCallback,
    kLeaveCallback,
    kMarkClosed,
    kStepCount,
};

/// The states that each transition may start from, by the table above SocketState.
constexpr unsigned kStartsOf[kStepCount] = {
    /* kMarkListening */ StateSet({SOCK_CREATED}),
    /* kMarkDatagrams */ StateSet({SOCK_CREATED}),
    /* kMarkConnecting */ StateSet({SOCK_CREATED}),
    /* kMarkConnected */ StateSet({SOCK_CREATED, SOCK_CONNECTING}),
    /* kEnterAnnouncement */ StateSet({SOCK_CREATED}),
    /* kEnterCallback */ StateSet({SOCK_LISTENING, SOCK_TCP_READY, SOCK_UDP_READY}),
    /* kLeaveCallback */
    StateSet({SOCK_IN_ACCEPT, SOCK_TCP_IN_CALLBACK, SOCK_UDP_IN_CALLBACK, SOCK_CLOSE_PENDING}),
    /* kMarkClosed */ kOpenStates,
};

/// The bookkeeping counts too, or a peer that sends single bytes would get far past a bound.
std::size_t Footprint(const KNESocket::PendingRecv& pending) {
    return sizeof(pending) + sizeof(KBuffer) + pending.chunk->GetLength();
}

}  // namespace

// The life of a socket

void KNESocket::MarkListening() {
    KMR_CHECK(IsIn(kStartsOf[kMarkListening]));
    m_nState = SOCK_LISTENING;
}

void KNESocket::MarkDatagrams() {
    KMR_CHECK(IsIn(kStartsOf[kMarkDatagrams]));
    m_nState = SOCK_UDP_READY;
}

void KNESocket::MarkConnecting() {
    KMR_CHECK(IsIn(kStartsOf[kMarkConnecting]));
    m_nState = SOCK_CONNECTING;
}

void KNESocket::MarkConnected() {
    KMR_CHECK(IsIn(kStartsOf[kMarkConnected]));
    m_nState = SOCK_TCP_READY;
}

void KNESocket::EnterAnnouncement() {
    KMR_CHECK(IsIn(kStartsOf[kEnterAnnouncement]));
    m_nState = SOCK_TCP_IN_CALLBACK;
}

void KNESocket::EnterCallback() {
    KMR_CHECK(IsIn(kStartsOf[kEnterCallback]));
    if (m_nState == SOCK_LISTENING) {
        m_nState = SOCK_IN_ACCEPT;
    } else {
        m_nState = IsUdp() ? SOCK_UDP_IN_CALLBACK : SOCK_TCP_IN_CALLBACK;
    }
}

bool KNESocket::LeaveCallback() {
    KMR_CHECK(IsIn(kStartsOf[kLeaveCallback]));
    switch (m_nState) {
        case SOCK_CLOSE_PENDING:
            m_nState = SOCK_CLOSED;
            return false;
        case SOCK_IN_ACCEPT:
            m_nState = SOCK_LISTENING;
            return true;
        case SOCK_UDP_IN_CALLBACK:
            m_nState = SOCK_UDP_READY;
            return true;
        default:  // SOCK_TCP_IN_CALLBACK
            m_nState = SOCK_TCP_READY;
            return true;
    }
}

bool KNESocket::MarkClosed() {
    KMR_CHECK(IsIn(kStartsOf[kMarkClosed]));
    m_nState = IsInCallback() ? SOCK_CLOSE_PENDING : SOCK_CLOSED;
    return m_nState == SOCK_CLOSED;
}

// Who the socket is

void KNESocket::TakeId(unsigned sid, unsigned serial) {
    m_nSid = sid;
    m_nSerial = serial;
}

void KNESocket::Adopt(const KRef<KSocketHandler>& handler) {
    m_handler = handler;
}

// Patience

bool KNESocket::BeginLinger(int patienceMs) {
    if (m_linger) return false;
    m_linger = {patienceMs, Undelivered()};
    return true;
}

void KNESocket::LimitIdleness(int periodMs) {
    m_idle = {periodMs, Undelivered()};
}

bool KNESocket::EndLingeringStream(int waitMs) {
    if (!m_linger || m_peerEndMs) return false;
    m_sock.EndSending();
    m_peerEndMs = waitMs;
    *m_linger = {m_linger->periodMs, Undelivered()};
    return true;
}

std::optional<int> KNESocket::ReviewPatience() {
    if (m_linger && m_peerEndMs) return AwaitPeersEnd(*m_linger, *m_peerEndMs);
    // What arrives while it lingers is dropped, and so is no sign of life.
    if (m_linger) return Review(*m_linger, false);
    // A handler that is still at work on what arrived is answering it, however long it takes.
    if (m_idle) return Review(*m_idle, std::exchange(m_bHeard, false) || IsInCallback());
    return std::nullopt;
}

std::optional<int> KNESocket::Review(Patience& patience, bool heard) const {
    const std::int64_t undelivered = Undelivered();
    if (!heard && undelivered >= patience.undelivered) return std::nullopt;
    patience.undelivered = undelivered;
    return patience.periodMs;
}

std::optional<int> KNESocket::AwaitPeersEnd(Patience& patience, int lookMs) const {
    // The system may still be handing a slow reader the last bytes, which a close could destroy.
    const std::int64_t undelivered = Undelivered();
    if (undelivered == 0) return std::nullopt;
    if (undelivered < patience.undelivered) {
        patience = {patience.periodMs, undelivered};
    } else if ((patience.quietMs += lookMs) >= patience.periodMs) {
        return std::nullopt;
    }
    return lookMs;
}

// Opening

int KNESocket::OpenBound(const platform::SocketAddress& local, platform::Protocol protocol) {
    platform::Socket socket;
    int result = socket.Open(local.GetFamily(), protocol);
    if (result == 0) result = socket.Bind(local);
    if (result == 0 && !socket.IsDatagram()) result = socket.Listen();
    if (result == 0) m_sock = std::move(socket);
    return result;
}

int KNESocket::StartTcpServer(const ResolvedAddress& local) {
    if (m_nState != SOCK_CREATED || !local) return -1;
    if (const int failure = OpenBound(*local, platform::Protocol::kTcp)) return failure;
    MarkListening();
    return 0;
}

int KNESocket::StartUDP(const ResolvedAddress& local, int localPort,
                        const ResolvedAddress& remote) {
    if (m_nState != SOCK_CREATED || !local) return -1;
    const bool joins = local->IsIPv4Multicast();
    const ResolvedAddress bound = joins ? platform::ResolveSockAddr("0.0.0.0", localPort) : local;
    if (!bound) return -1;
    if (const int failure = OpenBound(*bound, platform::Protocol::kUdp)) return failure;

    if (joins) m_sock.JoinIPv4Group(*local);
    m_remoteAddr = remote;
    MarkDatagrams();
    return 0;
}

int KNESocket::SetSendBufSize(int limit) {
    if (limit < 1 || limit > kMaxSendLimit || limit < Outstanding()) return -1;
    m_nSendAllowance = limit - Outstanding();
    m_nSendLimit = limit;
    return 0;
}

int KNESocket::GetSendBufSize(int* queued, int* limit) const {
    if (!queued || !limit) return -1;
    *queued = Outstanding();
    *limit = m_nSendLimit;
    return 0;
}

int KNESocket::SetRecvBufSize(int size) {
    if (size < 1 || size > kMaxRecvChunk) return -1;
    m_nRecvChunk = size;
    if (m_sock) m_sock.SetReceiveBuffer(kChunksPerSystemBuffer * size);
    return 0;
}

int KNESocket::GetSockAddr(char* localIp, int* localPort, char* peerIp, int* peerPort) const {
    const ResolvedAddress local = m_sock ? m_sock.LocalAddress() : std::nullopt;
    if (!local) return -1;
    platform::SockAddrToIp(*local, localIp, localPort);

    const ResolvedAddress peer = m_sock.PeerAddress();
    if (!peer) return -1;
    platform::SockAddrToIp(*peer, peerIp, peerPort);
    return 0;
}

int KNESocket::SendDatagram(const char* data, int len, const ResolvedAddress& to) const {
    if (!to || !AcceptsBytes(data, len)) return -1;
    return std::max(m_sock.SendTo(data, len, *to), -1);
}

void KNESocket::Enqueue(SendPieces pieces, std::int64_t sent) {
    for (const std::string_view piece : pieces) {
        const std::int64_t size = static_cast<std::int64_t>(piece.size());
        if (sent < size) Enqueue(piece.data() + sent, static_cast<int>(size - sent));
        sent = std::max<std::int64_t>(sent - size, 0);
    }
}

void KNESocket::Enqueue(const char* data, int len) {
    for (int done = 0; done < len;) {
        const int piece = std::min(len - done, kMaxSendPiece);
        m_queSend.emplace_back(new KBuffer(data + done, piece));
        m_nSendAllowance -= piece;
        done += piece;
    }
}

void KNESocket::KeepPending(const Endpoint& from, const char* data, int len) {
    m_quePending.push_back({from, new KBuffer(data, len)});
    m_nPendingFootprint += Footprint(m_quePending.back());
}

void KNESocket::PutBack(const char* data, int len) {
    m_quePending.push_front({Endpoint(), new KBuffer(data, len)});
    m_nPendingFootprint += Footprint(m_quePending.front());
}

std::optional<KNESocket::PendingRecv> KNESocket::TakePending() {
    if (m_quePending.empty()) return std::nullopt;
    std::optional<PendingRecv> front = std::move(m_quePending.front());
    m_quePending.pop_front();
    m_nPendingFootprint -= Footprint(*front);
    return front;
}

}  // namespace kmr

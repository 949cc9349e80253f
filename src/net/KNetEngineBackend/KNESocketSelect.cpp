#include "net/KNetEngineBackend/KNESocketSelect.h"

#include <algorithm>

#include "base/Log.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"KNetEngineBackend\\KNESocketSelect", "kmr"};

constexpr int kTcpReadSize = 8192;
constexpr int kDefaultDatagramSize = 1500;

constexpr std::size_t kMaxPendingRecvBytes = 4 << 20;
constexpr std::size_t kMaxPendingAccepts = 1024;

template <class T>
std::optional<T> TakeFront(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    std::optional<T> front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace

KNESocketSelect::KNESocketSelect(const KRef<KSocketHandler>& handler)
    : KNESocket(handler, kDefaultDatagramSize) {}

int KNESocketSelect::RefuseState() const {
    KMR_LOG(kLog, KLOG_ERR, "wrong state %d", State());
    return -1;
}

int KNESocketSelect::StartTcpClient(const ResolvedAddress& target) {
    if (State() != SOCK_CREATED) return RefuseState();
    if (!target) return -1;
    platform::Socket socket;
    if (const int failure = socket.Open(target->GetFamily(), platform::Protocol::kTcp))
        return failure;

    const int result = socket.Connect(*target);
    if (result != 0 && result != platform::kErrWouldBlock) return -1;
    m_sock = std::move(socket);
    if (result == 0) {
        MarkConnected();
    } else {
        MarkConnecting();
    }
    return 0;
}

int KNESocketSelect::Attach(platform::Socket connection) {
    if (platform::SetNonBlocking(connection.Handle()) != 0) {
        KMR_LOG(kLog, KLOG_ERR, "set nonblock falied");
        return -1;
    }
    m_sock = std::move(connection);
    return 0;
}

int KNESocketSelect::Send(const char* data, int len) {
    if (!CanSend()) return RefuseState();
    if (IsUdp()) return SendDatagram(data, len, m_remoteAddr);
    if (!AcceptsBytes(data, len)) return -1;
    return SendStream({std::string_view(data, len)});
}

int KNESocketSelect::Send(SendPieces pieces) {
    if (!CanSend() || IsUdp()) return RefuseState();
    for (const std::string_view piece : pieces) {
        if (!AcceptsBytes(piece.data(), static_cast<int>(piece.size()))) return -1;
    }
    return SendStream(pieces);
}

int KNESocketSelect::SendStream(SendPieces pieces) {
    const std::int64_t len = SizeOf(pieces);
    const int result = IsConnected() && m_queSend.empty() ? m_sock.Send(pieces) : 0;
    if (result < 0 && result != platform::kErrWouldBlock) return -1;
    const int sent = std::max(result, 0);
    if (len - sent > m_nSendAllowance) return sent > 0 ? kErrStreamTorn : KNE_ERR_SEND_OVERFLOW;
    Enqueue(pieces, sent);
    return 0;
}

int KNESocketSelect::SendTo(const char* data, int len, const ResolvedAddress& to) {
    return IsUdp() ? SendDatagram(data, len, to) : RefuseState();
}

void KNESocketSelect::flush_send() {
    while (!m_queSend.empty()) {
        const KBuffer& front = *m_queSend.front();
        const int left = front.GetLength() - m_nSentOfFront;
        const int sent = m_sock.Send(front.GetData() + m_nSentOfFront, left);
        if (sent == platform::kErrWouldBlock || sent == platform::kErrNoBuffers) return;
        if (sent < 0) {
            // The failing read closes the socket, behind what has been received. Until then a
            // queue that cannot leave would keep the runners spinning.
            m_sock.EndSending();
            m_queSend.clear();
            m_nSentOfFront = 0;
            m_nSendAllowance = m_nSendLimit;
            return;
        }
        m_nSendAllowance += sent;
        m_nSentOfFront += sent;
        if (sent < left) return;
        m_nSentOfFront = 0;
        m_queSend.pop_front();
    }
}

int KNESocketSelect::recv_raw(Scratch& into, Endpoint* from) {
    platform::SocketAddress sender;
    const int result =
        IsUdp() ? m_sock.ReceiveFrom(into.data(), std::min(m_nRecvChunk, kMaxDatagram), &sender)
                : m_sock.Receive(into.data(), kTcpReadSize);
    if (result == platform::kErrWouldBlock || IsUnfitDatagram(result)) return 0;
    if (result <= 0) {
        MarkInputEnded();
        return 0;
    }
    if (IsUdp()) *from = Endpoint(sender);
    return result;
}

void KNESocketSelect::recv_pending(Scratch& scratch) {
    Endpoint from;
    const int length = recv_raw(scratch, &from);
    if (length > 0) KeepPending(from, scratch.data(), length);
}

int KNESocketSelect::accept_pending() {
    platform::Socket connection;
    platform::SocketAddress peer;
    if (const int failure = m_sock.Accept(&connection, &peer)) return failure;
    m_quePendingAccept.push_back({Endpoint(peer), std::move(connection)});
    return 0;
}

std::optional<KNESocketSelect::PendingAccept> KNESocketSelect::accept_next() {
    return TakeFront(m_quePendingAccept);
}

bool KNESocketSelect::WantsInput() const {
    // A listener's timer is its pause for want of descriptors.
    if (IsListener()) return !HasTimer() && m_quePendingAccept.size() < kMaxPendingAccepts;
    return (IsConnected() || IsUdp()) && Handler() && !InputEnded() && !InputHeld() &&
           PendingFootprint() < kMaxPendingRecvBytes;
}

bool KNESocketSelect::MarkWatched(Watch watch, bool watched) {
    return std::exchange(m_watched[watch], watched) != watched;
}

void KNESocketSelect::CloseIn(platform::Selector& selector) {
    if (m_sock) selector.Close(m_sock);
}

bool KNESocketSelect::Needs(Watch watch) const {
    if (watch == kWatchConnect) return IsConnecting();
    return watch == kWatchWrite ? IsConnected() && !m_queSend.empty() : WantsInput();
}

}  // namespace kmr

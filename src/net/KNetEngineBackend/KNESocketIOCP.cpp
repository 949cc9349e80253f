#include "net/KNetEngineBackend/KNESocketIOCP.h"

#include <algorithm>

#include "base/Log.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"KNetEngineBackend\\KNESocketIOCP"};
constexpr int kSendLogLine = 35;
constexpr int kSendToLogLine = 101;

constexpr int kDefaultRecvChunk = 16384;

int RefuseState(const KNESocket& socket, int logLine) {
    KMR_LOG_AT(kLog, logLine, KLOG_ERR, "sid %d wrong state %d", static_cast<int>(socket.Sid()),
               socket.State());
    return -1;
}

}  // namespace

KNESocketIOCP::KNESocketIOCP(const KRef<KSocketHandler>& handler, KNEIoPort& port)
    : KNESocket(handler, kDefaultRecvChunk), m_port(port) {}

int KNESocketIOCP::OpenStream(const platform::SocketAddress& target) {
    return m_sock.Open(target.GetFamily(), platform::Protocol::kTcp);
}

int KNESocketIOCP::Send(const char* data, int len) {
    if (!CanSend()) return RefuseState(*this, kSendLogLine);
    if (IsUdp()) return SendDatagram(data, len, m_remoteAddr);
    if (!AcceptsBytes(data, len)) return -1;
    return SendStream({std::string_view(data, len)});
}

int KNESocketIOCP::Send(SendPieces pieces) {
    if (!CanSend() || IsUdp()) return RefuseState(*this, kSendLogLine);
    for (const std::string_view piece : pieces) {
        if (!AcceptsBytes(piece.data(), static_cast<int>(piece.size()))) return -1;
    }
    return SendStream(pieces);
}

int KNESocketIOCP::SendStream(SendPieces pieces) {
    const std::int64_t len = SizeOf(pieces);
    if (len > m_nSendAllowance) return KNE_ERR_SEND_OVERFLOW;

    // A failure of the direct send comes again through the posted one, which closes the socket.
    const bool idle = IsConnected() && Outstanding() == 0;
    const int sent = idle ? std::max(m_sock.Send(pieces), 0) : 0;
    if (sent == len) return 0;
    Enqueue(pieces, sent);
    return idle && post_send(NewContext()) < 0 ? kErrStreamTorn : 0;
}

int KNESocketIOCP::SendTo(const char* data, int len, const ResolvedAddress& to) {
    return IsUdp() ? SendDatagram(data, len, to) : RefuseState(*this, kSendToLogLine);
}

int KNESocketIOCP::Post(platform::IoKind kind, IoContextPtr context) {
    // DoClose() cancels the operations as it closes the record, and the system socket goes with
    // them.
    KMR_CHECK(!IsClosed());
    // Whichever operation comes first does this: it may be a send from inside OnConnect().
    if (!m_bAssociated) {
        if (const int failure = m_port.Associate(m_sock, Sid())) return failure;
        m_bAssociated = true;
    }
    context->kind = kind;
    context->key = Sid();
    context->serial = Serial();
    if (const int failure = m_port.Post(m_sock, context.get())) return failure;
    static_cast<void>(context.release());
    return 0;
}

int KNESocketIOCP::post_recv(IoContextPtr context) {
    // Every datagram has to fit: when a receive fails at once for an overlong one, Windows leaves
    // it unclear whether a completion will follow, and so who owns the context.
    const int size = IsUdp() ? kMaxDatagram : m_nRecvChunk;
    if (Lent lent = TakeLent(); lent.owner) {
        context->Borrow(std::move(lent));
    } else if (!context->buffer || context->buffer->GetLength() != size) {
        context->Carry(new KBuffer(size));
    } else {
        context->CarryOwn();
    }
    return Post(platform::IOCP_OP_RECV, std::move(context));
}

int KNESocketIOCP::post_send(IoContextPtr context) {
    if (context->size == 0) {
        if (m_queSend.empty()) return 0;
        context->Carry(std::move(m_queSend.front()));
        m_queSend.pop_front();
    }
    return Post(platform::IOCP_OP_SEND, std::move(context));
}

void KNESocketIOCP::CountSent(KNEIoContext& context) {
    m_nSendAllowance += context.result;
    context.data += context.result;
    context.size -= context.result;
}

void KNESocketIOCP::Cancel() {
    if (m_bAssociated) m_port.Cancel(m_sock, Sid());
}

}  // namespace kmr

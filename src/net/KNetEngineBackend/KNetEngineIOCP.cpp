#include "net/KNetEngineBackend/KNetEngineIOCP.h"

#include <algorithm>

#include "base/Log.h"
#include "base/Tick.h"
#include "platform/Clock.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"KNetEngineBackend\\KNetEngineIOCP"};

/// How long a stop waits for the operations that the workers have left. Closing a socket ends its
/// operations at once, so only one that the system has lost keeps it waiting that long.
constexpr int kReapMs = 1000;

/// Whether a failed accept lacked what the next one would lack too. Linux makes the connection's
/// socket only as the accept completes, so there the completion fails for want of a descriptor.
bool LackedRoom(int failure) {
    return failure == platform::kErrNoDescriptors || failure == platform::kErrNoBuffers;
}

}  // namespace

int KNetEngineIOCP::Start(int socketCount, int threadCount) {
    if (const int failure = m_port.Open(socketCount + KNESids::kSpare, threadCount)) return failure;
    if (KNetEngineBackend::Start(socketCount, threadCount) < 0) return -1;
    return StartThreads(m_queWorker, threadCount,
                        KRunner<KNetEngineIOCP>(&KNetEngineIOCP::run_worker, this));
}

int KNetEngineIOCP::Stop() {
    CloseAllSockets();
    for (std::size_t i = 0; i < m_queWorker.size(); ++i)
        m_port.PostCompleted(new KNEIoContext(m_port));
    m_queWorker.clear();
    ReapContexts();
    m_port.Close();
    return KNetEngineBackend::Stop();
}

void KNetEngineIOCP::ReapContexts() {
    // The system may write to a context until its completion has been taken. That is not left to
    // the workers: Windows has ended them before it destroys the statics of a DLL.
    const std::uint32_t start = platform::Tick();
    while (m_port.HasContexts()) {
        // Once the time is up, what has already completed is still taken: a stop that was held up
        // would otherwise leave contexts behind that the system is done with.
        const int left = std::max(kReapMs - TicksBetween(start, platform::Tick()), 0);
        // Wine has been seen to lose the end of a receive whose socket was cancelled and closed,
        // leaving it pending for good. Such a context is left to the system, not waited for; it
        // stays counted, since the system may yet end it.
        if (!TakeCompleted(left)) return;
    }
}

unsigned KNetEngineIOCP::CreateSocket(const KRef<KSocketHandler>& handler, int* err) {
    return AllocSid(std::make_unique<KNESocketIOCP>(handler, m_port), err);
}

int KNetEngineIOCP::StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs) {
    const ResolvedAddress target = platform::ResolveSockAddr(ip, port);
    const LockedSocket<KNESocketIOCP> socket(*this, sid);
    if (!socket || socket->State() != SOCK_CREATED || !target) return KNE_ERR_NO_ENGINE;
    if (const int failure = socket->OpenStream(*target)) return failure;

    socket->MarkConnecting();
    IoContextPtr context = socket->NewContext();
    context->address = *target;
    if (const int failure = socket->Post(platform::IOCP_OP_CONNECT, std::move(context)))
        return failure;
    ArmTimer(*socket, timeoutMs);
    return 0;
}

int KNetEngineIOCP::Send(unsigned sid, const char* data, int len) {
    const LockedSocket<KNESocketIOCP> socket(*this, sid);
    return socket ? Sent(*socket, socket->Send(data, len)) : KNE_ERR_BAD_SID;
}

int KNetEngineIOCP::SendWhole(unsigned sid, std::initializer_list<std::string_view> pieces) {
    const LockedSocket<KNESocketIOCP> socket(*this, sid);
    return socket ? Sent(*socket, SendWholeInLock(*socket, pieces)) : KNE_ERR_BAD_SID;
}

int KNetEngineIOCP::ReceiveInto(unsigned sid, const KRef<KRefObj>& owner, char* at, int len) {
    const LockedSocket<KNESocketIOCP> socket(*this, sid);
    if (!socket || socket->State() != SOCK_TCP_IN_CALLBACK || !owner || !at || len <= 0) return 0;
    socket->Lend({owner, at, len});
    return 1;
}

int KNetEngineIOCP::Sent(KNESocketIOCP& socket, int result) {
    if (result != KNESocket::kErrStreamTorn) return result;
    DoClose(socket);
    return -1;
}

int KNetEngineIOCP::SendTo(unsigned sid, const char* data, int len, const char* ip, int port) {
    const ResolvedAddress to = platform::ResolveSockAddr(ip, port);
    const LockedSocket<KNESocketIOCP> socket(*this, sid);
    return socket ? socket->SendTo(data, len, to) : KNE_ERR_BAD_SID;
}

int KNetEngineIOCP::AwaitInput(KNESocket& socket) {
    auto& record = static_cast<KNESocketIOCP&>(socket);
    return record.IsListener() ? post_accept(record) : record.post_recv(record.NewContext());
}

void KNetEngineIOCP::AbandonIo(KNESocket& socket) {
    static_cast<KNESocketIOCP&>(socket).Cancel();
}

int KNetEngineIOCP::post_accept(KNESocketIOCP& listener) {
    // The id gets its record only with the connection, so no second stripe is needed here.
    const unsigned newSid = m_sids.Reserve();
    if (newSid == KNE_INVALID_SID) return KNE_ERR_NO_FREE_SID;

    IoContextPtr context = listener.NewContext();
    context->Carry(new KBuffer(platform::kAcceptBufferSize));
    context->acceptSid = newSid;
    const int result = listener.Post(platform::IOCP_OP_ACCEPT, std::move(context));
    if (result < 0) m_sids.Return(newSid);
    return result;
}

IoContextPtr KNetEngineIOCP::TakeCompleted(int ms) {
    return IoContextPtr(static_cast<KNEIoContext*>(m_port.Wait(ms)));
}

int KNetEngineIOCP::run_worker(KThread* /*thread*/) {
    for (;;) {
        IoContextPtr context = TakeCompleted();
        if (!context) {
            // Nothing else would tell that the engine has lost a worker.
            KMR_LOG(kLog, KLOG_ERR, "a worker ends: its completion port failed");
            return 0;
        }
        if (context->kind == platform::IOCP_OP_QUIT) return 0;
        Complete(std::move(context));
    }
}

void KNetEngineIOCP::Complete(IoContextPtr context) {
    const LockedSocket<KNESocketIOCP> socket(*this, context->key);
    if (!socket.IsStill(context->serial)) {
        if (context->kind == platform::IOCP_OP_ACCEPT) m_sids.Return(context->acceptSid);
        return;
    }
    switch (context->kind) {
        case platform::IOCP_OP_SEND:
            return on_send(*socket, std::move(context));
        case platform::IOCP_OP_ACCEPT:
            return on_accept(*socket, *context);
        case platform::IOCP_OP_CONNECT:
            return on_connect(*socket, std::move(context));
        default:
            return on_recv(*socket, std::move(context));
    }
}

void KNetEngineIOCP::on_recv(KNESocketIOCP& socket, IoContextPtr context) {
    const int bytes = context->result;
    // The system is done with the handler's memory, which the handler keeps itself: holding it
    // through the delivery would keep the handler from reusing it.
    context->lender = nullptr;
    if (!socket.IsUnfitDatagram(bytes)) {
        if (bytes < 0) return DoClose(socket);
        if (bytes == 0) return OnInputEnded(socket);

        const bool hasSender = socket.IsUdp();
        const Endpoint from = hasSender ? Endpoint(context->address) : Endpoint();
        if (!DeliverData(socket, context->data, bytes, hasSender ? from.ip : nullptr,
                         hasSender ? from.port : 0))
            return;
    }
    if (!DeliverPending(socket) || socket.InputHeld()) return;
    if (socket.post_recv(std::move(context)) < 0) DoClose(socket);
}

void KNetEngineIOCP::on_send(KNESocketIOCP& socket, IoContextPtr context) {
    if (context->result <= 0) return DoClose(socket);
    socket.CountSent(*context);
    if (socket.post_send(std::move(context)) < 0) return DoClose(socket);
    ContinueLinger(socket);
    ResumeInput(socket);
}

void KNetEngineIOCP::on_accept(KNESocketIOCP& listener, KNEIoContext& context) {
    // Unless the system lacked room for it, a failed accept concerns its connection only, whatever
    // the system calls it: Wine reports a reset peer as a network failure.
    const int failure = context.result < 0 ? context.result
                                           : m_port.FinishAccept(listener.SystemSocket(), &context);
    if (failure < 0) {
        m_sids.Return(context.acceptSid);
        return LackedRoom(failure) ? PauseAccepting(listener) : KeepAccepting(listener);
    }
    auto connection = std::make_unique<KNESocketIOCP>(nullptr, m_port);
    connection->Attach(std::move(context.accepted));
    if (DeliverConnection(listener, context.acceptSid, std::move(connection),
                          Endpoint(context.address)))
        KeepAccepting(listener);
}

void KNetEngineIOCP::on_connect(KNESocketIOCP& socket, IoContextPtr context) {
    if (context->result < 0 || m_port.FinishConnect(socket.SystemSocket()) < 0)
        return DoClose(socket);
    RemoveTimer(socket);
    socket.MarkConnected();
    if (socket.post_send(socket.NewContext()) < 0 || socket.post_recv(std::move(context)) < 0)
        DoClose(socket);
}

}  // namespace kmr

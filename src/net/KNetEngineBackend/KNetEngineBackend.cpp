#include "net/KNetEngineBackend/KNetEngineBackend.h"

#include <utility>

#include "base/Text.h"
#include "base/Tick.h"
#include "net/KNetEngineAccess.h"
#include "platform/Check.h"
#include "platform/Clock.h"

namespace kmr {
namespace {

constexpr int kMinStripes = 16;
constexpr int kMaxStripes = 128;
constexpr int kStripesPerThread = 3;

/// Nothing announces a freed descriptor, so a listener that has run out of room keeps trying.
constexpr int kAcceptRetryMs = 50;

/// How long a stop waits for the replies under way, and how often it looks. A host that is stopped
/// expects to be gone soon, so a peer that reads slowly loses the rest.
constexpr int kStopGraceMs = 1000;
constexpr int kStopLookMs = 5;

int StripeCount(int threadCount) {
    int count = kMinStripes;
    while (count < kMaxStripes && count < threadCount * kStripesPerThread) count *= 2;
    return count;
}

#ifndef NDEBUG
/// The backend whose callback the calling thread runs.
thread_local const KNetEngineBackend* g_callbackOf = nullptr;
#endif

}  // namespace

/// Marks the calling thread as inside a callback of the backend until the end of the scope. Release
/// builds, which run no check, keep no mark, so that a callback costs nothing more.
class KNetEngineBackend::InCallback {
public:
    explicit InCallback([[maybe_unused]] const KNetEngineBackend& backend) {
#ifndef NDEBUG
        m_pOuter = std::exchange(g_callbackOf, &backend);
#endif
    }
    ~InCallback() {
#ifndef NDEBUG
        g_callbackOf = m_pOuter;
#endif
    }
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;

private:
    [[maybe_unused]] const KNetEngineBackend* m_pOuter = nullptr;  // whose callback this one is in
};

/// Releases a held stripe until the end of the scope. Only a record in one of the callback states
/// is sure to be there afterwards.
class KMR_SCOPED_CAPABILITY KNetEngineBackend::Unlocked {
public:
    Unlocked(KNetEngineBackend& backend, unsigned sid) KMR_RELEASE(backend.m_heldStripe)
        : m_backend(backend), m_nSid(sid) {
        m_backend.UnlockSid(m_nSid);
    }
    ~Unlocked() KMR_RELEASE() { m_backend.LockSid(m_nSid); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    KNetEngineBackend& m_backend;
    unsigned m_nSid;
};

int KNetEngineBackend::Start(int socketCount, int threadCount) {
    m_vecSocket.resize(socketCount + KNESids::kSpare);
    m_stripes = std::vector<Stripe>(StripeCount(threadCount));
    m_sids.Reset(static_cast<unsigned>(m_vecSocket.size()));
    return m_thread.Start() == 0 ? 0 : -1;
}

int KNetEngineBackend::Stop() {
    m_thread.SignalStop();
    m_event.SetEvent();
    m_thread.Stop();

    CloseAllSockets();
    for (unsigned sid = 0; sid < m_vecSocket.size(); ++sid) ReleaseSid(sid);
    return 0;
}

bool KNetEngineBackend::RunsCallback() const {
#ifdef NDEBUG
    return false;
#else
    return g_callbackOf == this;
#endif
}

void KNetEngineBackend::LetRepliesLeave() {
    // A stop waits for the backend's threads, and so would wait for itself.
    KMR_CHECK(!RunsCallback());
    m_bWindingDown = true;
    for (unsigned sid = 0; sid < m_vecSocket.size(); ++sid) {
        const LockedSocket<> socket(*this, sid);
        if (socket && socket->IsListener()) DoClose(*socket);
    }
    const std::uint32_t start = platform::Tick();
    while (HasRepliesUnderWay() && TicksBetween(start, platform::Tick()) < kStopGraceMs)
        KThread::SleepMs(kStopLookMs);
}

bool KNetEngineBackend::HasRepliesUnderWay() {
    for (unsigned sid = 0; sid < m_vecSocket.size(); ++sid) {
        const LockedSocket<> socket(*this, sid);
        if (socket && socket->IsConnected() &&
            (socket->Outstanding() > 0 || socket->IsInCallback()))
            return true;
    }
    return false;
}

void KNetEngineBackend::CloseAllSockets() {
    // A socket that comes alive behind the sweep has taken its stripe later, and so sees the flag.
    m_bStopping = true;
    for (unsigned sid = 0; sid < m_vecSocket.size(); ++sid) CloseSocket(sid);
}

// Socket operations

int KNetEngineBackend::CloseSocket(unsigned sid) {
    const LockedSocket<> socket(*this, sid);
    if (!socket) return -1;
    DoClose(*socket);
    return 0;
}

int KNetEngineBackend::StartTcpServer(unsigned sid, const char* ip, int port) {
    const ResolvedAddress local = platform::ResolveSockAddr(ip, port);
    const LockedSocket<> socket(*this, sid);
    if (!socket) return -1;
    if (const int failure = socket->StartTcpServer(local)) return failure;
    return AwaitInput(*socket);
}

int KNetEngineBackend::StartUDP(unsigned sid, const char* localIp, int localPort,
                                const char* remoteIp, int remotePort) {
    const ResolvedAddress local = platform::ResolveSockAddr(localIp, localPort);
    const ResolvedAddress remote =
        View(remoteIp).empty() ? std::nullopt : platform::ResolveSockAddr(remoteIp, remotePort);
    const LockedSocket<> socket(*this, sid);
    if (!socket) return -1;
    if (const int failure = socket->StartUDP(local, localPort, remote)) return failure;
    return AwaitInput(*socket);
}

int KNetEngineBackend::SetSendBufSize(unsigned sid, int limit) {
    const LockedSocket<> socket(*this, sid);
    return socket ? socket->SetSendBufSize(limit) : KNE_ERR_BAD_SID;
}

int KNetEngineBackend::GetSendBufSize(unsigned sid, int* queued, int* limit) {
    const LockedSocket<> socket(*this, sid);
    return socket ? socket->GetSendBufSize(queued, limit) : KNE_ERR_BAD_SID;
}

int KNetEngineBackend::SetRecvBufSize(unsigned sid, int size) {
    const LockedSocket<> socket(*this, sid);
    return socket ? socket->SetRecvBufSize(size) : KNE_ERR_BAD_SID;
}

int KNetEngineBackend::GetSockAddr(unsigned sid, char* localIp, int* localPort, char* peerIp,
                                   int* peerPort) {
    const LockedSocket<> socket(*this, sid);
    return socket ? socket->GetSockAddr(localIp, localPort, peerIp, peerPort) : KNE_ERR_BAD_SID;
}

int KNetEngineBackend::CloseWhenSent(unsigned sid, int patienceMs) {
    const LockedSocket<> socket(*this, sid);
    if (!socket || !socket->IsConnected()) return -1;
    Linger(*socket, patienceMs);
    ContinueLinger(*socket);
    return 0;
}

int KNetEngineBackend::SetIdleLimit(unsigned sid, int periodMs) {
    const LockedSocket<> socket(*this, sid);
    if (!socket || !socket->IsConnected()) return -1;
    socket->LimitIdleness(periodMs);
    if (!socket->Lingers()) ArmTimer(*socket, periodMs);
    return 0;
}

int KNetEngineBackend::HoldInputAbove(unsigned sid, int bytes) {
    const LockedSocket<> socket(*this, sid);
    if (!socket || !socket->IsConnected() || bytes < 0) return -1;
    socket->HoldInputAbove(bytes);
    return 0;
}

int KNetEngineBackend::DeferInput(unsigned sid, const char* data, int len) {
    const LockedSocket<> socket(*this, sid);
    if (!socket || socket->State() != SOCK_TCP_IN_CALLBACK || !socket->WaitsForSends()) return 0;
    socket->PutBack(data, len);
    return 1;
}

// The table and its ids

KNESocket* KNetEngineBackend::LockSid(unsigned sid) {
    StripeOf(sid).Lock();
    return sid < m_vecSocket.size() ? m_vecSocket[sid].get() : nullptr;
}

void KNetEngineBackend::UnlockSid(unsigned sid) {
    StripeOf(sid).Unlock();
}

unsigned KNetEngineBackend::AllocSid(std::unique_ptr<KNESocket> record, int* err) {
    const unsigned sid = m_sids.Reserve();
    if (sid == KNE_INVALID_SID) {
        if (err) *err = KNE_ERR_NO_FREE_SID;
        return KNE_INVALID_SID;
    }
    const LockedSocket<> slot(*this, sid);
    if (m_bStopping) return KNE_INVALID_SID;
    Install(sid, std::move(record));
    return sid;
}

void KNetEngineBackend::Install(unsigned sid, std::unique_ptr<KNESocket> record) {
    record->TakeId(sid, ++m_nLastSerial);
    m_vecSocket[sid] = std::move(record);
}

void KNetEngineBackend::ReleaseSid(unsigned sid) {
    std::unique_ptr<KNESocket> record;
    {
        const LockedSocket<> slot(*this, sid);
        record = std::move(m_vecSocket[sid]);
    }
    if (!record) return;

    const KRef<KSocketHandler> handler = record->GiveUpHandler();
    record.reset();
    if (handler) {
        const InCallback callback(*this);
        handler->OnClose(sid, 0);
    }
    m_sids.Return(sid);
}

// Closing

void KNetEngineBackend::DoClose(KNESocket& socket) {
    if (socket.IsClosed()) return;
    AbandonIo(socket);
    socket.CloseSystemSocket();
    RemoveTimer(socket);
    if (socket.MarkClosed()) m_sids.QueueRelease(socket.Sid());
}

void KNetEngineBackend::OnInputEnded(KNESocket& socket) {
    socket.MarkInputEnded();
    // A peer may end its side once it has asked for everything, and still wait for the replies.
    if (socket.Outstanding() == 0) return DoClose(socket);
    Linger(socket, KNetEngineAccess::kPatienceMs);
}

void KNetEngineBackend::Linger(KNESocket& socket, int patienceMs) {
    if (socket.BeginLinger(patienceMs)) ArmTimer(socket, patienceMs);
}

void KNetEngineBackend::ContinueLinger(KNESocket& socket) {
    if (!socket.Lingers() || socket.Outstanding() > 0) return;
    if (socket.InputEnded()) return DoClose(socket);
    // While the peer may still send, a close could turn into a reset that destroys what the system
    // has yet to deliver. A peer that never ends its side must not hold the id for long, though.
    if (socket.EndLingeringStream(KNetEngineAccess::kPeerEndMs))
        ArmTimer(socket, KNetEngineAccess::kPeerEndMs);
}

// Callbacks

bool KNetEngineBackend::DeliverData(KNESocket& socket, const char* data, int len,
                                    const char* fromIp, int fromPort) {
    socket.MarkHeard();
    // An offer that no receive has taken is of no use past this delivery, whether or not the bytes
    // are handed on.
    KRef<KRefObj> unused = std::move(socket.TakeLent().owner);
    if (socket.Lingers() || m_bWindingDown) return true;
    socket.EnterCallback();
    // The record holds the handler until its release, which waits for the callback's end.
    KSocketHandler& handler = *socket.Handler();
    const unsigned sid = socket.Sid();
    {
        const Unlocked unlocked(*this, sid);
        unused = nullptr;
        const InCallback callback(*this);
        handler.OnData(sid, data, len, fromIp, fromPort);
    }
    // A callback that took long has answered only now: the connection is idle from here on.
    socket.MarkHeard();
    return EndCallback(socket);
}

bool KNetEngineBackend::DeliverPending(KNESocket& socket) {
    while (!socket.HoldInputWhileSending()) {
        const auto next = socket.TakePending();
        if (!next) return true;
        // Left open, the socket could still hand another runner the bytes behind the dropped ones.
        if (m_bStopping) {
            DoClose(socket);
            return false;
        }
        OnPendingTaken(socket);
        const auto& [sender, chunk] = *next;
        if (!DeliverData(socket, chunk->GetData(), chunk->GetLength(), sender.ip, sender.port))
            return false;
    }
    return true;
}

void KNetEngineBackend::ResumeInput(KNESocket& socket) {
    if (!socket.InputHeld() || socket.WaitsForSends() || socket.State() != SOCK_TCP_READY) return;
    if (!DeliverPending(socket) || socket.InputHeld()) return;
    if (socket.InputEnded()) return OnInputEnded(socket);
    if (AwaitInput(socket) < 0) DoClose(socket);
}

bool KNetEngineBackend::DeliverConnection(KNESocket& listener, unsigned newSid,
                                          std::unique_ptr<KNESocket> connection,
                                          const Endpoint& peer) {
    listener.EnterCallback();
    connection->EnterAnnouncement();
    // As for DeliverData(): the listener's record holds its handler until after the callback.
    KSocketHandler& listenerHandler = *listener.Handler();
    const unsigned listenerSid = listener.Sid();
    {
        const Unlocked unlocked(*this, listenerSid);
        {
            const LockedSocket<> slot(*this, newSid);
            Install(newSid, std::move(connection));
        }
        KRef<KSocketHandler> handler;
        {
            const InCallback callback(*this);
            listenerHandler.OnConnect(listenerSid, newSid, peer.ip, peer.port, &handler);
        }
        AdoptConnection(newSid, handler);
    }
    return EndCallback(listener);
}

void KNetEngineBackend::AdoptConnection(unsigned sid, const KRef<KSocketHandler>& handler) {
    const LockedSocket<> socket(*this, sid);
    socket->Adopt(handler);
    if (!EndCallback(*socket)) return;
    if (!handler || m_bStopping || AwaitInput(*socket) < 0) DoClose(*socket);
}

bool KNetEngineBackend::EndCallback(KNESocket& socket) {
    if (socket.LeaveCallback()) return true;
    m_sids.QueueRelease(socket.Sid());
    return false;
}

// Listeners without room

bool KNetEngineBackend::IsPeersFault(int failure) {
    return failure == platform::kErrConnectionAborted || failure == platform::kErrConnectionReset;
}

void KNetEngineBackend::KeepAccepting(KNESocket& listener) {
    // Windows fails the accept at once for a waiting connection that its peer has reset. Pausing
    // for each of those would let anyone throttle the listener.
    int result = AwaitInput(listener);
    while (IsPeersFault(result)) result = AwaitInput(listener);
    if (result < 0) PauseAccepting(listener);
}

void KNetEngineBackend::PauseAccepting(KNESocket& listener) {
    ArmTimer(listener, kAcceptRetryMs);
}

// The backend thread

int KNetEngineBackend::run_backend(KThread* thread) {
    while (thread->IsRunning()) {
        FireDueTimers();
        ReleaseQueuedSids();
        m_timers.WaitForNext();
    }
    return 0;
}

void KNetEngineBackend::FireDueTimers() {
    while (const auto sid = m_timers.FirstDue()) {
        const LockedSocket<> socket(*this, *sid);
        // A connect may have completed, and removed its timer, before the stripe was ours.
        if (m_timers.FirstDue() != sid) continue;
        RemoveTimer(*socket);
        OnTimer(*socket);
    }
}

void KNetEngineBackend::OnTimer(KNESocket& socket) {
    if (socket.IsListener()) return KeepAccepting(socket);
    if (const std::optional<int> periodMs = socket.ReviewPatience())
        return ArmTimer(socket, *periodMs);
    DoClose(socket);
}

void KNetEngineBackend::ReleaseQueuedSids() {
    for (const unsigned sid : m_sids.TakeQueued()) ReleaseSid(sid);
}

}  // namespace kmr

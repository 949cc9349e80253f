#include "net/KNetEngineBackend/KNetEngineSelect.h"

#include <utility>

namespace kmr {
namespace {

using platform::Selector;

/// Also the longest that a socket waits to be watched once it has entered a set.
constexpr int kSelectTimeoutMs = 30;

constexpr Watch kWatches[] = {kWatchConnect, kWatchWrite, kWatchRead};

// What a heartbeat returns.
constexpr int kGoOn = 1;
constexpr int kPause = 0;

constexpr Selector::Event EventOf(Watch watch) {
    return watch == kWatchRead ? Selector::kReadable : Selector::kWritable;
}

}  // namespace

int KNetEngineSelect::Start(int socketCount, int threadCount) {
    if (KNetEngineBackend::Start(socketCount, threadCount) < 0) return -1;
    const KRunner<KNetEngineSelect> runner(&KNetEngineSelect::run_select, this,
                                           RUNNER_TYPE_HEARTBEAT);
    return StartThreads(m_queRunner, threadCount, runner);
}

int KNetEngineSelect::Stop() {
    for (auto& runner : m_queRunner) runner.SignalStop();
    m_bStopping = true;
    m_queRunner.clear();
    return KNetEngineBackend::Stop();
}

unsigned KNetEngineSelect::CreateSocket(const KRef<KSocketHandler>& handler, int* err) {
    return AllocSid(std::make_unique<KNESocketSelect>(handler), err);
}

int KNetEngineSelect::StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs) {
    const ResolvedAddress target = platform::ResolveSockAddr(ip, port);
    const LockedSocket<KNESocketSelect> socket(*this, sid);
    if (!socket) return -1;
    if (const int failure = socket->StartTcpClient(target)) return failure;
    if (socket->IsConnecting()) ArmTimer(*socket, timeoutMs);
    UpdateWatch(*socket);
    return 0;
}

int KNetEngineSelect::Send(unsigned sid, const char* data, int len) {
    const LockedSocket<KNESocketSelect> socket(*this, sid);
    return socket ? Sent(*socket, socket->Send(data, len)) : -1;
}

int KNetEngineSelect::SendWhole(unsigned sid, std::initializer_list<std::string_view> pieces) {
    const LockedSocket<KNESocketSelect> socket(*this, sid);
    if (!socket) return KNE_ERR_BAD_SID;
    const int result = SendWholeInLock(*socket, pieces);
    // A sender tells a refusal, after which the stream is whole, from a failure.
    return result == KNE_ERR_SEND_OVERFLOW ? result : Sent(*socket, result);
}

int KNetEngineSelect::Sent(KNESocketSelect& socket, int result) {
    if (result == KNESocket::kErrStreamTorn) DoClose(socket);
    UpdateWatch(socket);
    return result < 0 ? -1 : 0;
}

int KNetEngineSelect::SendTo(unsigned sid, const char* data, int len, const char* ip, int port) {
    const ResolvedAddress to = platform::ResolveSockAddr(ip, port);
    const LockedSocket<KNESocketSelect> socket(*this, sid);
    return socket ? socket->SendTo(data, len, to) : -1;
}

// The watch sets

int KNetEngineSelect::AwaitInput(KNESocket& socket) {
    UpdateWatch(static_cast<KNESocketSelect&>(socket));
    return 0;
}

void KNetEngineSelect::AbandonIo(KNESocket& socket) {
    for (const Watch watch : kWatches)
        SetWatched(static_cast<KNESocketSelect&>(socket), watch, false);
    CloseWatched(static_cast<KNESocketSelect&>(socket));
}

void KNetEngineSelect::CloseWatched(KNESocketSelect& socket) {
    socket.CloseIn(m_selector);
}

void KNetEngineSelect::UpdateWatch(KNESocketSelect& socket) {
    for (const Watch watch : kWatches) SetWatched(socket, watch, socket.Needs(watch));
}

void KNetEngineSelect::SetWatched(KNESocketSelect& socket, Watch watch, bool watched) {
    if (!socket.MarkWatched(watch, watched)) return;
    const WatchEntry entry{socket.Sid(), socket.Serial(), socket.SystemSocket().Handle()};
    KMutexGuard guard(&m_lockWatch);
    if (watched) {
        m_watchSets[watch].insert(entry);
    } else {
        m_watchSets[watch].erase(entry);
    }
}

// The pass

int KNetEngineSelect::run_select(KThread* thread) {
    Report report{};
    {
        KMutexGuard guard(&m_lockPass);
        // Or each of the runners that have queued for the lock would delay Stop() by a time-out.
        if (!thread->IsRunning()) return kGoOn;
        if (m_nTaken == m_reports.size() && !Select()) return kPause;
        if (m_reports.empty()) return kGoOn;
        report = m_reports[m_nTaken++];
    }
    Serve(report);
    return kGoOn;
}

void KNetEngineSelect::ListWatched() {
    m_selector.Clear();
    m_reports.clear();
    KMutexGuard guard(&m_lockWatch);
    for (const Watch watch : kWatches) {
        for (const WatchEntry& entry : m_watchSets[watch]) {
            m_selector.Watch(entry.handle, EventOf(watch));
            if (watch == kWatchConnect) m_selector.Watch(entry.handle, Selector::kConnectFailed);
            m_reports.push_back({entry, watch, false});
        }
    }
}

bool KNetEngineSelect::Select() {
    ListWatched();
    const bool succeeded = m_selector.Wait(kSelectTimeoutMs);
    std::size_t kept = 0;
    for (std::size_t i = 0; succeeded && i < m_reports.size(); ++i) {
        Report report = m_reports[i];
        const KSocketHandle handle = report.entry.handle;
        report.connectFailed =
            report.watch == kWatchConnect && m_selector.Saw(handle, Selector::kConnectFailed);
        if (report.connectFailed || m_selector.Saw(handle, EventOf(report.watch)))
            m_reports[kept++] = report;
    }
    m_reports.resize(kept);
    m_nTaken = 0;
    return succeeded;
}

void KNetEngineSelect::Serve(const Report& report) {
    const LockedSocket<KNESocketSelect> socket(*this, report.entry.sid);
    // The next pass may have reported the same thing, and another runner may have dealt with it.
    if (!socket.IsStill(report.entry.serial) || !socket->Needs(report.watch)) return;

    if (report.watch == kWatchConnect) {
        ServeConnect(*socket, report.connectFailed);
    } else if (report.watch == kWatchWrite) {
        socket->flush_send();
        ContinueLinger(*socket);
        ResumeInput(*socket);
    } else if (socket->IsListener()) {
        ServeListener(*socket);
    } else {
        ServeReceiver(*socket);
    }
    UpdateWatch(*socket);
}

void KNetEngineSelect::ServeConnect(KNESocketSelect& socket, bool failed) {
    if (failed) return DoClose(socket);
    RemoveTimer(socket);
    socket.MarkConnected();
    socket.flush_send();
}

void KNetEngineSelect::ServeListener(KNESocketSelect& listener) {
    const int result = listener.accept_pending();
    if (result < 0 && result != platform::kErrWouldBlock && !IsPeersFault(result))
        PauseAccepting(listener);
    if (listener.IsInCallback()) return;

    while (auto next = listener.accept_next()) {
        UpdateWatch(listener);
        auto connection = std::make_unique<KNESocketSelect>(nullptr);
        if (m_bStopping || connection->Attach(std::move(next->socket)) < 0) continue;
        const unsigned newSid = m_sids.Reserve();
        if (newSid == KNE_INVALID_SID) continue;
        if (!DeliverConnection(listener, newSid, std::move(connection), next->peer)) return;
    }
}

void KNetEngineSelect::ServeReceiver(KNESocketSelect& socket) {
    KNESocketSelect::Scratch scratch;
    if (socket.IsInCallback()) return socket.recv_pending(scratch);

    Endpoint from;
    const int length = socket.recv_raw(scratch, &from);
    if (length > 0 && !DeliverData(socket, scratch.data(), length, from.ip, from.port)) return;
    if (!DeliverPending(socket) || socket.InputHeld()) return;
    if (socket.InputEnded()) OnInputEnded(socket);
}

void KNetEngineSelect::OnPendingTaken(KNESocket& socket) {
    UpdateWatch(static_cast<KNESocketSelect&>(socket));
}

}  // namespace kmr

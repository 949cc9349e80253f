#include <algorithm>
#include <utility>

#include <kmr/KNetEngine.h>

#include "net/KNetEngineAccess.h"
#include "net/KNetEngineBackend/KNetEngineIOCP.h"
#include "net/KNetEngineBackend/KNetEngineSelect.h"

namespace kmr {
namespace {

constexpr int kDefaultSockets = 2048;
constexpr int kMaxSockets = 63000;
constexpr int kDefaultThreads = 4;
constexpr int kMaxThreads = 1024;

template <class Operation, class... Args>
int Forward(KNetEngineBackend* backend, Operation operation, Args... args) {
    return backend ? (backend->*operation)(args...) : KNE_ERR_NO_ENGINE;
}

}  // namespace

KNetEngine::KNetEngine() = default;

KNetEngine::~KNetEngine() {
    StopEngine();
}

int KNetEngine::StartEngine(NetEngineType type, int socketCount, int threadCount) {
    StopEngine();
    const int sockets = socketCount < 1 ? kDefaultSockets : std::min(socketCount, kMaxSockets);
    const int threads = threadCount < 1 ? kDefaultThreads : std::min(threadCount, kMaxThreads);

    int result = -1;
    if (type == NET_ENGINE_IOCP || type == NET_ENGINE_IOCP_ONLY)
        result = Launch(std::make_unique<KNetEngineIOCP>(), sockets, threads);
    if (type == NET_ENGINE_SELECT || (type == NET_ENGINE_IOCP && result < 0))
        result = Launch(std::make_unique<KNetEngineSelect>(), sockets, threads);
    return result;
}

int KNetEngine::Launch(std::unique_ptr<KNetEngineBackend> backend, int socketCount,
                       int threadCount) {
    const int result = backend->Start(socketCount, threadCount);
    if (result < 0) return result;
    m_pOwned = std::move(backend);
    m_pBackend = m_pOwned.get();
    return result;
}

int KNetEngine::StopEngine() {
    // A reply that a callback has begun must not find the engine gone before its end.
    if (KNetEngineBackend* running = m_pBackend) running->LetRepliesLeave();
    KNetEngineBackend* backend = m_pBackend.exchange(nullptr);
    return backend ? backend->Stop() : 0;
}

unsigned KNetEngine::CreateSocket(const KRef<KSocketHandler>& handler, int* err) {
    if (err) *err = KNE_ERR_NO_ENGINE;
    KNetEngineBackend* backend = m_pBackend;
    return backend && handler ? backend->CreateSocket(handler, err) : KNE_INVALID_SID;
}

int KNetEngine::CloseSocket(unsigned sid) {
    return Forward(m_pBackend, &KNetEngineBackend::CloseSocket, sid);
}

int KNetEngine::StartTcpServer(unsigned sid, const char* ip, int port) {
    return Forward(m_pBackend, &KNetEngineBackend::StartTcpServer, sid, ip, port);
}

int KNetEngine::StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs) {
    return Forward(m_pBackend, &KNetEngineBackend::StartTcpClient, sid, ip, port, timeoutMs);
}

int KNetEngine::StartUDP(unsigned sid, const char* localIp, int localPort, const char* remoteIp,
                         int remotePort) {
    return Forward(m_pBackend, &KNetEngineBackend::StartUDP, sid, localIp, localPort, remoteIp,
                   remotePort);
}

int KNetEngine::GetSockAddr(unsigned sid, char* localIp, int* localPort, char* peerIp,
                            int* peerPort) {
    return Forward(m_pBackend, &KNetEngineBackend::GetSockAddr, sid, localIp, localPort, peerIp,
                   peerPort);
}

int KNetEngine::SetSendBufSize(unsigned sid, int limit) {
    return Forward(m_pBackend, &KNetEngineBackend::SetSendBufSize, sid, limit);
}

int KNetEngine::GetSendBufSize(unsigned sid, int* queued, int* limit) {
    return Forward(m_pBackend, &KNetEngineBackend::GetSendBufSize, sid, queued, limit);
}

int KNetEngine::SetRecvBufSize(unsigned sid, int size) {
    return Forward(m_pBackend, &KNetEngineBackend::SetRecvBufSize, sid, size);
}

int KNetEngine::Send(unsigned sid, const char* data, int len) {
    return Forward(m_pBackend, &KNetEngineBackend::Send, sid, data, len);
}

int KNetEngine::SendTo(unsigned sid, const char* data, int len, const char* ip, int port) {
    return Forward(m_pBackend, &KNetEngineBackend::SendTo, sid, data, len, ip, port);
}

int KNetEngineAccess::SendWhole(KNetEngine& engine, unsigned sid,
                                std::initializer_list<std::string_view> pieces) {
    return Forward(engine.m_pBackend, &KNetEngineBackend::SendWhole, sid, pieces);
}

int KNetEngineAccess::CloseWhenSent(KNetEngine& engine, unsigned sid, int patienceMs) {
    return Forward(engine.m_pBackend, &KNetEngineBackend::CloseWhenSent, sid, patienceMs);
}

int KNetEngineAccess::SetIdleLimit(KNetEngine& engine, unsigned sid, int periodMs) {
    return Forward(engine.m_pBackend, &KNetEngineBackend::SetIdleLimit, sid, periodMs);
}

int KNetEngineAccess::HoldInputAbove(KNetEngine& engine, unsigned sid, int bytes) {
    return Forward(engine.m_pBackend, &KNetEngineBackend::HoldInputAbove, sid, bytes);
}

bool KNetEngineAccess::RunsCallback(const KNetEngine& engine) {
    const KNetEngineBackend* backend = engine.m_pBackend;
    return backend && backend->RunsCallback();
}

int KNetEngineAccess::DeferInput(KNetEngine& engine, unsigned sid, const char* data, int len) {
    return Forward(engine.m_pBackend, &KNetEngineBackend::DeferInput, sid, data, len);
}

int KNetEngineAccess::ReceiveInto(KNetEngine& engine, unsigned sid, KRef<KRefObj> owner, char* at,
                                  int len) {
    return Forward(engine.m_pBackend, &KNetEngineBackend::ReceiveInto, sid, std::move(owner), at,
                   len);
}

}  // namespace kmr

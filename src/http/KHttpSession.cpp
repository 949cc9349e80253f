#include <algorithm>
#include <utility>

#include <kmr/KHttpSession.h>
#include <kmr/KNetEngine.h>

#include "base/Text.h"
#include "http/KHttpReader.h"
#include "http/KHttpSessionAccess.h"
#include "net/KNetEngineAccess.h"
#include "platform/Condition.h"

namespace kmr {
namespace {

constexpr int kAcceptedSendLimit = 50 << 20;
constexpr int kConnectTimeoutMs = 5000;

/// A body up to this size is sent in one piece with its header: a second small write would wait
/// for the peer's delayed acknowledgement. A larger one is not worth copying.
constexpr int kMaxJoinedBody = 64 << 10;
constexpr int kUsualHeaderSize = 512;

}  // namespace

KHttpSession::KHttpSession() : m_pChanged(std::make_unique<platform::Condition>()) {}

KHttpSession::~KHttpSession() {
    Close();
}

int KHttpSession::SendHttp(const KHttp& msg) {
    const int bodyLen = msg.GetBodyLen();
    const int joinedLen = bodyLen <= kMaxJoinedBody ? bodyLen : 0;
    KStr first;
    first.reserve(kUsualHeaderSize + joinedLen);
    msg.OutputHeader(&first);
    KStrAccess::Append(first, std::string_view(msg.GetBody(), joinedLen));

    const std::lock_guard lock(m_lock);
    if (!SendInLock(first.c_str(), first.length())) return -1;
    if (joinedLen == bodyLen || SendInLock(msg.GetBody(), bodyLen)) return 0;
    // The peer would take the next message for the missing body.
    CloseInLock();
    return -1;
}

int KHttpSession::Send(const char* data, int len) {
    const std::lock_guard lock(m_lock);
    return SendInLock(data, len) ? 0 : -1;
}

bool KHttpSession::SendInLock(const char* data, int len) {
    return m_bOpen && m_pEngine->Send(m_nSid, data, len) >= 0;
}

int KHttpSession::WaitHttp(KHttp* out, int ms) {
    if (!out) return -1;
    std::unique_lock lock(m_lock);
    const auto settled = [this] { return m_pHandler || !m_unclaimed.empty() || !m_bOpen; };
    if (!m_pChanged->Wait(lock, ms, settled)) return 0;
    if (m_pHandler || m_unclaimed.empty()) return -1;

    const std::unique_ptr<KHttp> oldest = std::move(m_unclaimed.front());
    m_unclaimed.pop_front();
    lock.unlock();
    *out = *oldest;
    return 1;
}

int KHttpSession::Close() {
    const std::lock_guard lock(m_lock);
    CloseInLock();
    return 0;
}

void KHttpSession::CloseInLock() {
    if (MarkClosedInLock()) m_pEngine->CloseSocket(m_nSid);
}

/// Returns whether the session was open.
bool KHttpSession::MarkClosedInLock() {
    m_pChanged->NotifyAll();
    return std::exchange(m_bOpen, false);
}

KRef<KHttpHandler> KHttpSession::GetHandler() const {
    const std::lock_guard lock(m_lock);
    return m_pHandler;
}

int KHttpSession::SetHandler(const KRef<KHttpHandler>& handler) {
    KRef<KHttpHandler> previous;  // outlives the lock, as its destructor may call the session
    const std::lock_guard lock(m_lock);
    previous = std::exchange(m_pHandler, handler);
    m_pChanged->NotifyAll();
    return 0;
}

void KHttpSession::OnConnect(unsigned /*sid*/, unsigned newSid, const char* ip, int port,
                             KRef<KSocketHandler>* newHandler) {
    const KRef<KHttpHandler> handler = GetHandler();
    // Two connections would feed one reader from two threads.
    if (!handler || HasSocket() || handler->OnConnect(this, ip, port) < 0) return;
    Adopt(newSid);
    *newHandler = this;
}

bool KHttpSession::HasSocket() const {
    const std::lock_guard lock(m_lock);
    return m_nSid != KNE_INVALID_SID;
}

void KHttpSession::Adopt(unsigned sid) {
    const std::lock_guard lock(m_lock);
    m_nSid = sid;
    m_bOpen = m_pEngine != nullptr;
    if (m_bOpen) m_pEngine->SetSendBufSize(sid, kAcceptedSendLimit);
}

void KHttpSession::OnData(unsigned sid, const char* data, int len, const char* /*fromIp*/,
                          int /*fromPort*/) {
    if (!m_pReader) m_pReader = std::make_unique<KHttpReader>();
    std::string_view bytes(data, std::max(len, 0));
    while (m_pReader->Read(bytes)) {
        Deliver();
        // The engine may hold the requests of a peer that does not read its replies.
        const int rest = static_cast<int>(bytes.size());
        if (rest > 0 && m_pEngine &&
            KNetEngineAccess::DeferInput(*m_pEngine, sid, bytes.data(), rest) > 0)
            return;
    }
    if (m_pReader->Failed()) Close();
}

void KHttpSession::Deliver() {
    std::unique_lock lock(m_lock);
    if (!m_pHandler) {
        m_unclaimed.push_back(m_pReader->TakeMessage());
        m_pChanged->NotifyAll();
        return;
    }
    const KRef<KHttpHandler> handler = m_pHandler;
    lock.unlock();
    handler->OnHttp(this, m_pReader->Message());
    m_pReader->DropMessage();
}

void KHttpSession::OnClose(unsigned sid, int /*reason*/) {
    std::unique_lock lock(m_lock);
    // An adopted connection outlives the listening socket that brought it.
    if (sid == m_nSid) {
        MarkClosedInLock();
        m_nSid = KNE_INVALID_SID;
        m_pReader.reset();
    }
    const KRef<KHttpHandler> handler = m_pHandler;
    lock.unlock();
    if (handler) handler->OnClose(this);
}

KRef<KHttpSession> KHttpSessionAccess::Create(KNetEngine& engine,
                                              const KRef<KHttpHandler>& handler) {
    KRef<KHttpSession> session = new KHttpSession;
    session->m_pEngine = &engine;
    session->m_pHandler = handler;
    return session;
}

KRef<KHttpSession> KHttpSessionAccess::Accept(KNetEngine& engine, unsigned sid,
                                              const KRef<KHttpHandler>& handler) {
    KRef<KHttpSession> session = Create(engine, handler);
    session->Adopt(sid);
    return session;
}

KRef<KHttpSession> KHttpSessionAccess::Connect(KNetEngine& engine, const char* ip, int port,
                                               const KRef<KHttpHandler>& handler) {
    KRef<KHttpSession> session = Create(engine, handler);
    // The engine may call back before it has returned the id; the lock makes that call wait.
    const std::lock_guard lock(session->m_lock);
    session->m_nSid = engine.CreateSocket(session);
    if (session->m_nSid == KNE_INVALID_SID) return nullptr;

    session->m_bOpen = true;
    if (engine.StartTcpClient(session->m_nSid, ip, port, kConnectTimeoutMs) >= 0) return session;
    session->CloseInLock();
    return nullptr;
}

void KHttpSessionAccess::CloseWhenSent(KHttpSession& session) {
    const std::lock_guard lock(session.m_lock);
    if (!session.MarkClosedInLock()) return;
    KNetEngine& engine = *session.m_pEngine;
    if (KNetEngineAccess::CloseWhenSent(engine, session.m_nSid) < 0) {
        engine.CloseSocket(session.m_nSid);
    }
}

}  // namespace kmr

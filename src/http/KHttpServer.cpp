/*
 * Opens listening TCP sockets and turns each accepted connection into an HTTP session for the
 * host's handler. A listener keeps its engine, handler, socket id and address in one state under
 * its own lock, and the id differs from KNE_INVALID_SID only while it is started. The server lists
 * started listeners under a second lock and finds them by address or position. Where both locks
 * are needed, the server's is taken first.
 */
#include <algorithm>
#include <cstddef>
#include <utility>

#include <kmr/KHttpServer.h>
#include <kmr/KNetEngine.h>

#include "base/Text.h"
#include "http/KHttpSessionAccess.h"

namespace kmr {
namespace {

bool ListensOn(const KHttpServerSession& listener, const char* ip, int port) {
    KStr ownIp;
    int ownPort = 0;
    listener.GetServerInfo(&ownIp, &ownPort);
    return ownIp == ip && ownPort == port;
}

}  // namespace

KHttpServerSession::KHttpServerSession(KNetEngine* engine, const KRef<KHttpHandler>& handler) {
    m_state.engine = engine;
    m_state.handler = handler;
}

KHttpServerSession::KHttpServerSession(const KHttpServerSession& other)
    : KRefObj(other), KSocketHandler(other), m_state(other.CopyState()) {}

// The other's state is copied before this lock is taken, so the two locks are never held together
// and self-assignment does not lock twice. The old state leaves through the local, which lets go
// of the old handler after the unlock.
KHttpServerSession& KHttpServerSession::operator=(const KHttpServerSession& other) {
    KSocketHandler::operator=(other);
    State state = other.CopyState();
    KMutexGuard guard(&m_lock);
    std::swap(m_state, state);
    return *this;
}

KHttpServerSession::State KHttpServerSession::CopyState() const {
    KMutexGuard guard(&m_lock);
    return m_state;
}

// Fails while a socket is open. Port 0 passes here, though AddServer() refuses it.
int KHttpServerSession::Start(const char* ip, int port) {
    if (View(ip).empty() || port < 0) return -1;
    KMutexGuard guard(&m_lock);
    if (!m_state.engine || !m_state.handler || m_state.sid != KNE_INVALID_SID) return -1;

    m_state.sid = m_state.engine->CreateSocket(this);
    if (m_state.sid == KNE_INVALID_SID) return -1;
    m_state.ip = ip;
    m_state.port = port;
    if (m_state.engine->StartTcpServer(m_state.sid, ip, port) >= 0) return 0;
    // Clears the id as well, so that Start() may be tried again.
    StopInLock();
    return -1;
}

int KHttpServerSession::Stop() {
    KMutexGuard guard(&m_lock);
    return StopInLock();
}

int KHttpServerSession::StopInLock() {
    if (m_state.sid == KNE_INVALID_SID) return -1;
    // The id is cleared before the engine is called, so a second stop returns -1 and a late
    // OnClose() for the old id changes nothing.
    m_state.engine->CloseSocket(std::exchange(m_state.sid, KNE_INVALID_SID));
    return 0;
}

int KHttpServerSession::GetServerInfo(KStr* ip, int* port) const {
    KMutexGuard guard(&m_lock);
    if (ip) *ip = m_state.ip;
    if (port) *port = m_state.port;
    return 0;
}

// Sessions accepted earlier keep the handler they were given. With a null handler the socket stays
// open, but OnConnect() ignores what arrives.
int KHttpServerSession::SetHandler(const KRef<KHttpHandler>& handler) {
    KRef<KHttpHandler> previous;  // outlives the lock, as its destructor is the host's code
    KMutexGuard guard(&m_lock);
    previous = std::exchange(m_state.handler, handler);
    return 0;
}

void KHttpServerSession::OnConnect(unsigned /*sid*/, unsigned newSid, const char* ip, int port,
                                   KRef<KSocketHandler>* newHandler) {
    // The snapshot holds the handler without the lock, so the handler may call Stop() or
    // SetHandler() from its OnConnect().
    const State state = CopyState();
    if (!state.handler) return;
    const auto session = KHttpSessionAccess::Accept(*state.engine, newSid, state.handler);
    *newHandler = session;
    state.handler->OnConnect(session, ip, port);
}

void KHttpServerSession::OnData(unsigned /*sid*/, const char* /*data*/, int /*len*/,
                                const char* /*fromIp*/, int /*fromPort*/) {}

void KHttpServerSession::OnClose(unsigned sid, int /*reason*/) {
    KMutexGuard guard(&m_lock);
    // The report for a stopped socket may come after Start() has opened the next.
    if (sid == m_state.sid) m_state.sid = KNE_INVALID_SID;
}

int KHttpServer::AddServer(const char* ip, int port, const KRef<KHttpHandler>& handler) {
    if (port <= 0) return -1;
    const KRef<KHttpServerSession> listener = new KHttpServerSession(m_pEngine, handler);
    // Only a listener that has started enters the list.
    if (listener->Start(ip, port) < 0) return -1;

    KMutexGuard guard(&m_lock);
    m_listeners.push_back(listener);
    return 0;
}

int KHttpServer::DelServer(const char* ip, int port) {
    KRef<KHttpServerSession> listener;
    {
        KMutexGuard guard(&m_lock);
        const auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
                                        [&](const auto& one) { return ListensOn(*one, ip, port); });
        if (found == m_listeners.end()) return -1;
        listener = *found;
        m_listeners.erase(found);
    }
    // Runs after the server's lock is released; the local reference keeps the erased listener
    // alive until then.
    listener->Stop();
    return 0;
}

int KHttpServer::DelAllServer() {
    std::vector<KRef<KHttpServerSession>> removed;  // outlives the lock, and may own this server
    KMutexGuard guard(&m_lock);
    for (const auto& listener : m_listeners) listener->Stop();
    removed.swap(m_listeners);
    return 0;
}

int KHttpServer::GetServerNum() const {
    KMutexGuard guard(&m_lock);
    return static_cast<int>(m_listeners.size());
}

int KHttpServer::GetServerInfo(int index, KStr* ip, int* port) const {
    const KRef<KHttpServerSession> listener = ListenerAt(index);
    return listener ? listener->GetServerInfo(ip, port) : -1;
}

int KHttpServer::SetServerHandler(int index, const KRef<KHttpHandler>& handler) {
    const KRef<KHttpServerSession> listener = ListenerAt(index);
    return listener ? listener->SetHandler(handler) : -1;
}

// Returns a reference that outlasts a removal by another thread. Positions shift: once the
// listener at 0 is deleted, the one at 2 is found at 1.
KRef<KHttpServerSession> KHttpServer::ListenerAt(int index) const {
    KMutexGuard guard(&m_lock);
    return index >= 0 && static_cast<std::size_t>(index) < m_listeners.size() ? m_listeners[index]
                                                                              : nullptr;
}

}  // namespace kmr

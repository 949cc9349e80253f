#pragma once

#include <cstdint>

#include <kmr/KHttpSession.h>
#include <kmr/KNetEngine.h>

#include "base/Mutex.h"

namespace kmr {

/// What the library needs from a session beyond its public interface.
struct KHttpSessionAccess {
    /// A session for the connection `sid` that a listener has just accepted.
    static KRef<KHttpSession> Accept(KNetEngine& engine, unsigned sid,
                                     const KRef<KHttpHandler>& handler);
    /// A session for a new outgoing connection, or null when the connect cannot be started.
    static KRef<KHttpSession> Connect(KNetEngine& engine, const char* ip, int port,
                                      const KRef<KHttpHandler>& handler);

    /// Like KHttpSession::Close(), but what was handed to the engine still reaches the peer.
    /// It does not wait for that.
    static void CloseWhenSent(KHttpSession& session);

    /// Whether `msg` is what a session delivers in place of a message that it could not read.
    static bool IsParseError(const KHttp& msg);

    /// The message of the session's OnHttp() that runs now, if that is `msg` and it was lent to
    /// `handler`; else null. The session resets it for the next one only once nothing else holds
    /// it, so a handler may keep it like any message in a KRef.
    static KRef<KHttp> Lent(const KHttpSession& session, const KHttp& msg,
                            const KHttpHandler& handler) {
        const bool lent = session.m_pLentMsg.load(std::memory_order_acquire) == &msg &&
                          session.m_pLentTo.load(std::memory_order_acquire) == &handler;
        // The session's reader made it, and it is not const there.
        return lent ? const_cast<KHttp*>(&msg) : nullptr;
    }

    /// Calls `call(engine, sid)` for the session's connection while it is open, and returns what
    /// that returns, or -1.
    template <class Call>
    static int WithConnection(KHttpSession& session, Call call) {
        const Locked lock(session.m_lock);
        return session.m_bOpen ? call(*session.m_pEngine, session.m_nSid) : -1;
    }

    /// How many sends the engine has taken so far. Any thread may ask, without the session's lock.
    static std::uint32_t Sends(const KHttpSession& session) { return session.m_nSends; }

    /// The bytes that the engine still has to send to the peer; 0 without a connection.
    static int QueuedBytes(const KHttpSession& session) {
        const Locked lock(session.m_lock);
        int queued = 0;
        int limit = 0;
        const bool known = session.m_pEngine && session.m_nSid != KNE_INVALID_SID &&
                           session.m_pEngine->GetSendBufSize(session.m_nSid, &queued, &limit) == 0;
        return known ? queued : 0;
    }

private:
    static KRef<KHttpSession> Create(KNetEngine& engine, const KRef<KHttpHandler>& handler);
};

}  // namespace kmr

#pragma once

#include <kmr/KHttpSession.h>

namespace kmr {

/// Opens outgoing HTTP connections. Their sessions do not depend on the client.
class KMR_API KHttpClient {
public:
    /// `engine` is not owned.
    explicit KHttpClient(KNetEngine* engine) : m_pEngine(engine) {}
    KHttpClient(const KHttpClient&) = default;
    KHttpClient& operator=(const KHttpClient&) = default;
    virtual ~KHttpClient() = default;

    /// Starts to connect and returns the session, which can send at once, as much as an accepted
    /// one (KHttpSession::SendHttp()). Replies go to `handler` or, when that is null, to
    /// KHttpSession::WaitHttp(), whose queue is bounded: a server that sends more replies than the
    /// host takes gets its connection closed. A connect that fails or outlasts 5 seconds closes the
    /// session.
    ///
    /// Returns null when the connect cannot be started; the handler may get an OnClose() even then.
    /// Any thread may call it, and the handler may be called before it returns.
    KRef<KHttpSession> Connect(const char* ip, int port, const KRef<KHttpHandler>& handler);

private:
    KNetEngine* m_pEngine;
};

}  // namespace kmr

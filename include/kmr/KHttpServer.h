#pragma once

#include <vector>

#include <kmr/KHttpSession.h>
#include <kmr/KStr.h>
#include <kmr/KSync.h>

namespace kmr {

/// One listening socket. It makes a KHttpSession for each connection that it accepts, and keeps no
/// list of them. Any thread may call its operations.
class KMR_API KHttpServerSession : public KSocketHandler {
public:
    /// `engine` is not owned.
    KHttpServerSession(KNetEngine* engine, const KRef<KHttpHandler>& handler);
    /// A copy names the same socket, but does not hear when that closes.
    KHttpServerSession(const KHttpServerSession& other);
    KHttpServerSession& operator=(const KHttpServerSession& other);

    /// Listens on `ip` and `port`, 0 for any free one. Returns 0, or -1 for a bad argument, without
    /// an engine or a handler, when listening already, or when the engine fails.
    int Start(const char* ip, int port);
    /// Stops listening; accepted connections stay open. Returns 0, or -1 when not listening.
    int Stop();

    /// Gives the address and the port last passed to Start(); either may be null. Returns 0.
    int GetServerInfo(KStr* ip, int* port) const;
    /// Sets the handler of later connections; while it is null they are closed. Returns 0.
    int SetHandler(const KRef<KHttpHandler>& handler);

protected:
    ~KHttpServerSession() override = default;

    void OnConnect(unsigned sid, unsigned newSid, const char* ip, int port,
                   KRef<KSocketHandler>* newHandler) override;
    void OnData(unsigned sid, const char* data, int len, const char* fromIp, int fromPort) override;
    void OnClose(unsigned sid, int reason) override;

private:
    struct State {
        KNetEngine* engine = nullptr;
        KRef<KHttpHandler> handler;
        KStr ip;
        int port = 0;
        unsigned sid = KNE_INVALID_SID;
    };

    State CopyState() const KMR_EXCLUDES(m_lock);
    int StopInLock() KMR_REQUIRES(m_lock);

    mutable KMutex m_lock;  // held while the socket is opened or closed
    State m_state KMR_GUARDED_BY(m_lock);
};

/// A list of listeners on one engine, in the order added. Any thread may call its operations.
class KMR_API KHttpServer {
public:
    /// `engine` is not owned.
    explicit KHttpServer(KNetEngine* engine) : m_pEngine(engine) {}
    KHttpServer(const KHttpServer&) = delete;
    KHttpServer& operator=(const KHttpServer&) = delete;
    /// Listeners that were not removed run on until the engine stops.
    virtual ~KHttpServer() = default;

    /// Starts a listener and adds it. Returns 0, or -1 for an empty `ip`, a `port` below 1, a null
    /// `handler` or a listener that does not start.
    int AddServer(const char* ip, int port, const KRef<KHttpHandler>& handler);
    /// Stops and removes the listener that was added with this very text and port.
    /// Returns 0, or -1 when there is none.
    int DelServer(const char* ip, int port);
    /// Stops and removes every listener. Returns 0.
    int DelAllServer();

    int GetServerNum() const;
    /// KHttpServerSession::GetServerInfo() and SetHandler() of the listener at `index`.
    /// Return 0, or -1 when there is none.
    int GetServerInfo(int index, KStr* ip, int* port) const;
    int SetServerHandler(int index, const KRef<KHttpHandler>& handler);

private:
    KRef<KHttpServerSession> ListenerAt(int index) const KMR_EXCLUDES(m_lock);

    KNetEngine* m_pEngine;
    mutable KMutex m_lock;
    std::vector<KRef<KHttpServerSession>> m_listeners KMR_GUARDED_BY(m_lock);
};

}  // namespace kmr

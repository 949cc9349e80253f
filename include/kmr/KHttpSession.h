#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string_view>

#include <kmr/KHttp.h>
#include <kmr/KSocketHandler.h>
#include <kmr/KStr.h>
#include <kmr/KSync.h>

namespace kmr {

class KHttpReader;
class KHttpSession;
class KNetEngine;

namespace platform {
class Condition;
}  // namespace platform

/// Hears what happens on HTTP connections. The callbacks run on the engine's threads with no lock
/// held, and those of one session never overlap. They may call any operation of the session.
class KMR_API KHttpHandler : public virtual KRefObj {
public:
    KHttpHandler() = default;
    KHttpHandler(const KHttpHandler&) = default;
    KHttpHandler& operator=(const KHttpHandler&) = default;
    ~KHttpHandler() override = default;

    /// A listener has accepted a connection, and nothing has been delivered yet. The listener
    /// ignores the result: to refuse the peer, close the session.
    virtual int OnConnect(const KRef<KHttpSession>& session, const char* ip, int port) = 0;
    /// A whole message has arrived. It is reset after the call, so copy what you keep.
    /// The result is ignored.
    virtual int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) = 0;
    /// The connection is gone, or could not be made. Called once, last, on the engine's backend
    /// thread or on the thread that stops the engine. The result is ignored.
    virtual int OnClose(const KRef<KHttpSession>& session) = 0;
};

/// One HTTP connection, made by a KHttpClient or a KHttpServerSession. Any thread may call its
/// operations, also while the engine stops and after the engine is gone.
///
/// "Content-Length" alone frames a body; missing, it counts as 0. A request of HTTP/1.1 with a body
/// and "Expect: 100-continue" gets "HTTP/1.1 100 Continue" as soon as its header is in; the handler
/// sees only the request.
///
/// In place of a message with a malformed header, a header over 64 KiB (65,536 bytes) or a body
/// over 52,363,264 bytes (50 MiB less 64 KiB), the session delivers the response "599 Msg Parse
/// Error" and sends the peer nothing; a handler tells it by IsRequest() false and GetStatus() 599.
/// What was queued before, such as the replies to the messages that came first, still leaves, and
/// nothing more is delivered or can be sent. Then the session ends its side of the connection and
/// discards what arrives. The handler's OnClose() follows once the peer has closed its side too,
/// 2 s after the last byte has left at most, or when a peer takes no byte for 30 s.
class KMR_API KHttpSession : public KSocketHandler {
public:
    /// A session without an engine, a connection or a handler.
    KHttpSession();
    KHttpSession(const KHttpSession&) = delete;
    KHttpSession& operator=(const KHttpSession&) = delete;

    /// Hands a whole message to the engine, or no byte of it; messages from several threads never
    /// interleave. Up to 52,428,800 bytes (50 MiB) may wait to be sent, room for a reply with the
    /// largest header and body that the session takes in. Returns 0, or -1 when the session is
    /// closed, the engine fails or the message does not fit. A message that does not fit closes
    /// nothing: a shorter one, such as an error, may be sent in its place.
    int SendHttp(const KHttp& msg);
    /// Hands raw bytes to the engine, all of them or none. Returns 0 or -1 as SendHttp() does.
    int Send(const char* data, int len);

    /// A session without a handler queues what it receives. This takes the oldest message, waiting
    /// up to `ms` milliseconds for one, or without limit when `ms` is negative. Returns 1, 0 on
    /// time-out, or -1 when there is a handler or the session is closed and its queue empty.
    ///
    /// The queue takes up to 256 messages, and no further one once their bodies reach the largest
    /// body that the session takes in (52,363,264 bytes), so that one message always fits an empty
    /// queue. In place of a message that finds it full, the session queues the "599 Msg Parse
    /// Error" response of a malformed message and closes the connection at once; the messages
    /// before it are still handed out.
    int WaitHttp(KHttp* out, int ms);

    /// Closes the connection at once, dropping what is not yet sent. Messages that were received
    /// already may still be delivered; then the handler's OnClose() follows. Returns 0.
    int Close();

    KRef<KHttpHandler> GetHandler() const;
    /// Sets who hears of later events, or nobody. The session holds the handler until it is
    /// replaced or the session destroyed. Returns 0.
    int SetHandler(const KRef<KHttpHandler>& handler);

protected:
    ~KHttpSession() override;

    /// As the handler of listening sockets, a session adopts one accepted connection at a time:
    /// those that arrive while it has one, or while its handler's OnConnect() runs, are closed. So
    /// is the connection when OnConnect() returns a negative value.
    void OnConnect(unsigned sid, unsigned newSid, const char* ip, int port,
                   KRef<KSocketHandler>* newHandler) override;
    void OnData(unsigned sid, const char* data, int len, const char* fromIp, int fromPort) override;
    void OnClose(unsigned sid, int reason) override;

    /// Not owned. A derived class that adopts connections sets it first, or it cannot send.
    KNetEngine* m_pEngine = nullptr;

private:
    friend struct KHttpSessionAccess;

    KRef<KHttpHandler> AdoptIfFree(unsigned sid) KMR_EXCLUDES(m_lock);
    void Disown(unsigned sid) KMR_EXCLUDES(m_lock);
    void AdoptInLock(unsigned sid) KMR_REQUIRES(m_lock);
    bool Deliver() KMR_EXCLUDES(m_lock);
    bool QueueInLock() KMR_REQUIRES(m_lock);
    void SendContinue() KMR_EXCLUDES(m_lock);
    void OfferRoom(unsigned sid);
    bool SendWholeInLock(std::initializer_list<std::string_view> pieces) KMR_REQUIRES(m_lock);
    bool FitsInLock(std::size_t size) const KMR_REQUIRES(m_lock);
    void CloseInLock() KMR_REQUIRES(m_lock);
    void CloseWhenSentInLock() KMR_REQUIRES(m_lock);
    bool MarkClosedInLock() KMR_REQUIRES(m_lock);

    // Held across every call of the engine, and OnClose() takes it, so no call is in flight or can
    // begin once the engine has reported the close.
    mutable KMutex m_lock;
    // Valid until the engine reports the close.
    unsigned m_nSid KMR_GUARDED_BY(m_lock) = KNE_INVALID_SID;
    // The sends that the engine has taken, counted once it has them: while this stays, nothing new
    // can wait to be sent.
    std::atomic<std::uint32_t> m_nSends{0};
    bool m_bOpen KMR_GUARDED_BY(m_lock) = false;  // false as soon as either side closes
    KRef<KHttpHandler> m_pHandler KMR_GUARDED_BY(m_lock);
    std::list<KRef<KHttp>> m_unclaimed KMR_GUARDED_BY(m_lock);
    std::size_t m_nUnclaimedBodies KMR_GUARDED_BY(m_lock) = 0;  // the bytes of their bodies
    KStr m_strOutput KMR_GUARDED_BY(m_lock);  // the header of the message that SendHttp() sends
    const std::unique_ptr<platform::Condition> m_pChanged;  // wakes WaitHttp()

    std::unique_ptr<KHttpReader> m_pReader;  // belongs to the callbacks of the connection
    // The message that OnHttp() is lent and the handler that it is lent to, while that runs.
    std::atomic<const KHttp*> m_pLentMsg{nullptr};
    std::atomic<const KHttpHandler*> m_pLentTo{nullptr};
};

}  // namespace kmr

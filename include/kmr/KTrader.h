#pragma once

#include <atomic>
#include <cstdint>

#include <kmr/KHttpSession.h>
#include <kmr/KStr.h>
#include <kmr/KSync.h>
#include <kmr/KTimerHandler.h>

namespace kmr {

class KMsg;
class KMsgBus;

/// One remote peer of the bus, over one HTTP connection. The ESBService makes a trader for each
/// connection that it accepts; a host makes one, in a KRef, to call a peer with Connect().
///
/// Whatever the peer sends is pushed as "EsbParser", synchronously on an engine thread. When that
/// refuses it, it is logged and, on an accepted connection, sent back; but the "599 Msg Parse
/// Error" that the session delivers in place of what it could not read stays here. A trader that
/// does not override OnHttp() pushes the session's own message, so a command's handler that leaves
/// a result other than KMSG_RESULT_OK has its message sent back as it left it, and not at all when
/// it keeps the message, which it may then use on any thread. While the connection lasts,
/// KMsgBus::Send() reaches the peer by its trader id; its end is announced as "ESBQuit".
///
/// Any thread may call any operation.
class KMR_API KTrader : public KHttpHandler, public KTimerHandler {
public:
    /// `bus` outlives the connection; without one the trader is not registered and cannot
    /// ReConnect(). `timeoutSec` is the limit of IsTimeout().
    KTrader(KMsgBus* bus, int timeoutSec);
    KTrader(const KTrader&) = delete;
    KTrader& operator=(const KTrader&) = delete;
    ~KTrader() override;

    /// Starts to connect on the engine of KMsgBus::MsgBus(); the trader can send at once, and its
    /// id is "ip:port:0". Returns 0 or -1. A connect that fails later ends like any other
    /// connection. `owner` is null or gets the trader's OnClose(), also for later attempts until
    /// one that returns 0 names another; it is not held, and must live for as long.
    /// The new connection takes the place of one that is still open, which is closed; the end of a
    /// replaced connection is neither announced nor passed to the owner.
    int Connect(const char* ip, int port, KHttpHandler* owner = nullptr);
    /// Takes on an accepted connection under the id "ip:port:id"; the caller makes the trader the
    /// handler of `session`. Of two traders with one id, KMsgBus::Send() reaches the first.
    void SetTrader(KRef<KHttpSession> session, const char* ip, int port, int id,
                   KHttpHandler* owner);
    /// Tries once, after `seconds`, to Connect() to the same peer again. Does nothing while such an
    /// attempt is pending. An attempt that cannot start, with no connection left, announces
    /// "ESBQuit".
    void ReConnect(int seconds);
    /// Closes the connection; "ESBQuit" and the owner's OnClose() follow.
    void Close();

    /// Those of the KHttpSession; -1 when there is none. WaitHttp() gets no message, since the
    /// trader takes them all.
    int Send(const char* data, int len);
    int SendHttp(const KHttp& msg);
    int WaitHttp(KHttp* out, int ms);

    /// Whether the peer has been silent for the limit, by the wall clock. While bytes wait to be
    /// sent to it, each call that finds a different number of them counts as activity: a peer that
    /// reads a long reply is not idle, but one that has stopped reading is.
    bool IsTimeout() const;
    void SetTimeout(long long seconds) { m_nIdleLimit = seconds; }

    /// The text stays valid until the trader takes a different id.
    const char* GetTraderId() const;
    int GetTraderIdInt() const;

protected:
    int OnConnect(const KRef<KHttpSession>& session, const char* ip, int port) override;
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override;
    int OnClose(const KRef<KHttpSession>& session) override;
    /// The attempt that ReConnect() asked for has started to connect. It runs on a driver thread,
    /// inside the timer lock of the bus. The result is ignored.
    virtual int OnReconnect() { return 0; }
    void OnTimeout(unsigned timerId) override;

private:
    friend struct KTraderAccess;

    struct Link {
        KRef<KHttpSession> session;  // null once it has closed
        KStr ip;
        int port = 0;
        int id = 0;
        KHttpHandler* owner = nullptr;
        bool outgoing = false;
    };

    void BindInLock(Link link) KMR_REQUIRES(m_lock);
    void LeaveRegistry() KMR_REQUIRES(m_lock);
    Link CopyLink() const KMR_EXCLUDES(m_lock);
    KRef<KHttpSession> CopySession() const KMR_EXCLUDES(m_lock);
    KRef<KMsg> NewMsg(const char* name) const KMR_EXCLUDES(m_lock);
    bool HasNewQueue() const KMR_EXCLUDES(m_lock);
    /// What OnHttp() does. With `mayTake`, nothing can read `msg` after the handlers have had it,
    /// so the session's own message is pushed instead of a copy.
    int Receive(const KRef<KHttpSession>& session, const KHttp& msg, bool mayTake);
    KRef<KHttp> CopyOf(const KHttp& msg) KMR_EXCLUDES(m_lock);
    /// Pushes `pushed`, which is `msg` or a copy of it, as "EsbParser", and sends back what the
    /// parser refuses.
    void Deliver(const KRef<KHttpSession>& session, const KHttp& msg,
                 const KRef<KHttp>& pushed) const KMR_EXCLUDES(m_lock);
    /// Keeps `http`, a copy of its own, for the next copy if nothing else holds it.
    void KeepForReuse(KRef<KHttp> http) KMR_EXCLUDES(m_lock);
    void AnnounceQuit() const;

    KMsgBus* const m_pBus;
    std::atomic<long long> m_nIdleLimit;
    mutable std::atomic<long long> m_nLastActivity;
    /// The timer lock of the bus, inside which the bus calls OnTimeout().
    KMutex* TimerLock() const;
    /// Says that the caller holds TimerLock(): the analysis sees neither the lock of a bus timer's
    /// callback nor that the lock which ReConnect() takes through the timers is this one.
    void InTimerLock() const KMR_ASSERT_CAPABILITY(TimerLock()) {}
    // The serial tells the timer from others of its id.
    unsigned m_nReconnectTimer KMR_GUARDED_BY(TimerLock()) = 0;
    std::uint64_t m_nReconnectSerial KMR_GUARDED_BY(TimerLock()) = 0;

    // Guards the next five fields and the trader's entry in the registry. It is taken inside the
    // timer lock of the bus, and never the other way round.
    mutable KMutex m_lock;
    Link m_link KMR_GUARDED_BY(m_lock);
    KStr m_strTraderId KMR_GUARDED_BY(m_lock);
    KRef<KHttp> m_pSpareHttp KMR_GUARDED_BY(m_lock);  // empty, its own, and held by nothing else
    // The session's sends and what waited to be sent at the last look at its queue. A session that
    // has sent nothing has nothing waiting, so the look is not needed before its first send.
    mutable std::uint32_t m_nLookedAtSends KMR_GUARDED_BY(m_lock) = 0;
    mutable int m_nLastQueued KMR_GUARDED_BY(m_lock) = 0;
};

}  // namespace kmr

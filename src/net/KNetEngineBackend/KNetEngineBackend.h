#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include <kmr/KSync.h>
#include <kmr/KThread.h>

#include "net/KNetEngineBackend/KNESids.h"
#include "net/KNetEngineBackend/KNESocket.h"
#include "net/KNetEngineBackend/KNESocketTimers.h"

namespace kmr {

/// What the two backends share: the socket table, the life of a socket from its id to OnClose(),
/// and the thread that fires timers and releases ids. The operations are those of KNetEngine. The
/// ids are kept by m_sids, the timers by m_timers.
///
/// A backend is started once. During and after Stop() its socket operations stay safe to call.
///
/// Locks: a thread holds one stripe at most, and none during a callback. The locks of m_sids and
/// m_timers are taken inside a stripe or alone, and nothing is taken inside them.
///
/// Which stripe guards an id is arithmetic that Clang's analysis cannot follow, so to it the stripe
/// that a thread holds is one capability, m_heldStripe. It checks the rules above instead: whatever
/// takes a record runs with a stripe held, no thread takes a second, and what must run with none
/// is not called under one. That the stripe is the record's own is LockedSocket's to ensure.
class KNetEngineBackend {
public:
    KNetEngineBackend() = default;
    KNetEngineBackend(const KNetEngineBackend&) = delete;
    KNetEngineBackend& operator=(const KNetEngineBackend&) = delete;
    /// A backend that has started is stopped before it is deleted.
    virtual ~KNetEngineBackend() = default;

    /// A backend starts its own threads after this Start(), and ends them before this Stop().
    virtual int Start(int socketCount, int threadCount);
    /// Closes the listeners and reads no more, then waits a moment for the connections that are
    /// sending or inside a callback, so that no reply under way is cut. Called before Stop(), while
    /// the engine still passes on the sends of those callbacks.
    void LetRepliesLeave() KMR_EXCLUDES(m_heldStripe);
    virtual int Stop();

    /// Whether the calling thread is inside one of this backend's callbacks, which must not stop
    /// it. Only debug and sanitizer builds keep track; release builds always answer no.
    bool RunsCallback() const;

    virtual unsigned CreateSocket(const KRef<KSocketHandler>& handler, int* err) = 0;
    virtual int CloseSocket(unsigned sid);
    virtual int StartTcpServer(unsigned sid, const char* ip, int port);
    virtual int StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs) = 0;
    virtual int StartUDP(unsigned sid, const char* localIp, int localPort, const char* remoteIp,
                         int remotePort);
    virtual int Send(unsigned sid, const char* data, int len) = 0;
    virtual int SendTo(unsigned sid, const char* data, int len, const char* ip, int port) = 0;
    virtual int SetSendBufSize(unsigned sid, int limit);
    virtual int GetSendBufSize(unsigned sid, int* queued, int* limit);
    virtual int SetRecvBufSize(unsigned sid, int size);
    /// Sends the pieces on a stream as one message: all of them, or none when they do not fit its
    /// send queue together. Results as for Send().
    virtual int SendWhole(unsigned sid, std::initializer_list<std::string_view> pieces) = 0;

    int GetSockAddr(unsigned sid, char* localIp, int* localPort, char* peerIp, int* peerPort);
    // These five are those of KNetEngineAccess.
    int CloseWhenSent(unsigned sid, int patienceMs);
    int SetIdleLimit(unsigned sid, int periodMs);
    int HoldInputAbove(unsigned sid, int bytes);
    int DeferInput(unsigned sid, const char* data, int len);
    /// A backend that receives only into buffers of its own takes no offer.
    virtual int ReceiveInto(unsigned /*sid*/, const KRef<KRefObj>& /*owner*/, char* /*at*/,
                            int /*len*/) {
        return 0;
    }

protected:
    /// Stands for the stripe that the calling thread holds.
    class KMR_CAPABILITY("stripe") HeldStripe {};

    /// Holds the stripe of an id, and points to its record if it has one. It is constructed where
    /// it is held, since the analysis follows a scoped lock from its constructor only.
    template <class Record = KNESocket>
    class KMR_SCOPED_CAPABILITY LockedSocket {
    public:
        LockedSocket(KNetEngineBackend& backend, unsigned sid) KMR_ACQUIRE(backend.m_heldStripe)
            : m_backend(backend),
              m_nSid(sid),
              m_pRecord(static_cast<Record*>(backend.LockSid(sid))) {}
        ~LockedSocket() KMR_RELEASE() { m_backend.UnlockSid(m_nSid); }
        LockedSocket(const LockedSocket&) = delete;
        LockedSocket& operator=(const LockedSocket&) = delete;

        explicit operator bool() const { return m_pRecord != nullptr; }
        Record* operator->() const { return m_pRecord; }
        Record& operator*() const { return *m_pRecord; }

        /// Whether the record is still the open socket for which something was started earlier.
        bool IsStill(unsigned serial) const {
            return m_pRecord && m_pRecord->Serial() == serial && !m_pRecord->IsClosed();
        }

    private:
        KNetEngineBackend& m_backend;
        unsigned m_nSid;
        Record* m_pRecord;
    };

    /// Starts as many of `count` copies of `model` as the system allows. Returns 0, or -1 with the
    /// backend stopped when it allows none.
    template <class Runner>
    int StartThreads(std::deque<Runner>& threads, int count, const Runner& model) {
        for (int i = 0; i < count; ++i) {
            if (threads.emplace_back(model).Start() != 0) threads.pop_back();
        }
        if (!threads.empty()) return 0;
        Stop();
        return -1;
    }

    /// Gives a new record an id, or returns KNE_INVALID_SID. No stripe may be held.
    unsigned AllocSid(std::unique_ptr<KNESocket> record, int* err) KMR_EXCLUDES(m_heldStripe);

    /// Closes every socket and lets no new one live. No stripe may be held.
    void CloseAllSockets() KMR_EXCLUDES(m_heldStripe);

    // Whatever takes a record is called with the record's stripe held.

    /// Has the backend report the socket's next connection or data. Returns 0 or a failure.
    virtual int AwaitInput(KNESocket& socket) KMR_REQUIRES(m_heldStripe) = 0;
    /// Has the backend let go of the system socket, which is closed next unless the backend has.
    virtual void AbandonIo(KNESocket& socket) KMR_REQUIRES(m_heldStripe) = 0;

    /// Closes the system socket now, and has the id released when no callback of it runs.
    void DoClose(KNESocket& socket) KMR_REQUIRES(m_heldStripe);

    /// What SendWhole() asks of a record. Returns 0, a failure from before any byte was taken, or
    /// KNESocket::kErrStreamTorn once the stream has lost bytes.
    template <class Record>
    int SendWholeInLock(Record& socket, std::initializer_list<std::string_view> pieces)
        KMR_REQUIRES(m_heldStripe) {
        if (SizeOf(pieces) > socket.SendAllowance()) return KNE_ERR_SEND_OVERFLOW;
        // A connection's pieces leave in one system call, which neither waits between them for
        // the peer's acknowledgement nor needs them copied together.
        if (!socket.IsUdp()) return socket.Send(pieces);
        bool begun = false;
        for (const std::string_view piece : pieces) {
            // An empty piece would cost a system call that sends nothing.
            if (begun && piece.empty()) continue;
            const int result = socket.Send(piece.data(), static_cast<int>(piece.size()));
            if (result < 0) return begun ? KNESocket::kErrStreamTorn : result;
            begun = true;
        }
        return 0;
    }

    /// These two release the stripe during the callback, and return whether the socket that was
    /// passed in is still open. The new connection's id comes from m_sids.Reserve().
    bool DeliverConnection(KNESocket& listener, unsigned newSid,
                           std::unique_ptr<KNESocket> connection, const Endpoint& peer)
        KMR_REQUIRES(m_heldStripe);
    bool DeliverData(KNESocket& socket, const char* data, int len, const char* fromIp, int fromPort)
        KMR_REQUIRES(m_heldStripe);
    /// Delivers the bytes that wait in the socket while it need not wait for its sends, and sets
    /// its input held when it has to. Returns whether the socket is still open.
    bool DeliverPending(KNESocket& socket) KMR_REQUIRES(m_heldStripe);
    /// Reads on once the sends that held the input of a socket have left.
    void ResumeInput(KNESocket& socket) KMR_REQUIRES(m_heldStripe);
    /// The socket has handed over some of its waiting bytes, and so may take in more.
    virtual void OnPendingTaken(KNESocket& /*socket*/) KMR_REQUIRES(m_heldStripe) {}

    /// The peer has ended its stream, and all of it has been delivered. What is queued still
    /// reaches it before the close.
    void OnInputEnded(KNESocket& socket) KMR_REQUIRES(m_heldStripe);
    /// Lets the socket close once everything has left, refusing more; see CloseWhenSent().
    void Linger(KNESocket& socket, int patienceMs) KMR_REQUIRES(m_heldStripe);
    /// Takes a lingering connection a step on if nothing is outstanding any more.
    void ContinueLinger(KNESocket& socket) KMR_REQUIRES(m_heldStripe);

    /// Whether a failed accept was that one connection's fault, so that the next may well succeed.
    static bool IsPeersFault(int failure);
    /// Waits for the next connection, after a pause if that cannot be done now.
    void KeepAccepting(KNESocket& listener) KMR_REQUIRES(m_heldStripe);
    void PauseAccepting(KNESocket& listener) KMR_REQUIRES(m_heldStripe);

    /// A socket has at most one timer; OnTimer() tells from its state what the timer was for.
    void ArmTimer(KNESocket& socket, int ms) KMR_REQUIRES(m_heldStripe) {
        m_timers.Arm(socket, ms);
    }
    void RemoveTimer(KNESocket& socket) KMR_REQUIRES(m_heldStripe) { m_timers.Remove(socket); }

    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bWindingDown{false};  // what arrives is dropped
    HeldStripe m_heldStripe;

    KEvent m_event;  // wakes m_thread
    /// The ids for a connection to come are reserved and returned here.
    KNESids m_sids{m_event};

private:
    class Unlocked;
    class InCallback;

    /// Aligned so that two stripes share no cache line.
    struct alignas(64) Stripe {
        KMutex lock;
    };

    /// Whether any connection is still sending or inside a callback.
    bool HasRepliesUnderWay() KMR_EXCLUDES(m_heldStripe);

    // The analysis sees the stripe as m_heldStripe, not as the lock that these two take.
    KNESocket* LockSid(unsigned sid) KMR_ACQUIRE(m_heldStripe) KMR_NO_THREAD_SAFETY_ANALYSIS;
    void UnlockSid(unsigned sid) KMR_RELEASE(m_heldStripe) KMR_NO_THREAD_SAFETY_ANALYSIS;
    KMutex& StripeOf(unsigned sid) { return m_stripes[sid & (m_stripes.size() - 1)].lock; }

    void Install(unsigned sid, std::unique_ptr<KNESocket> record) KMR_REQUIRES(m_heldStripe);
    void ReleaseSid(unsigned sid) KMR_EXCLUDES(m_heldStripe);

    bool EndCallback(KNESocket& socket) KMR_REQUIRES(m_heldStripe);
    void AdoptConnection(unsigned sid, const KRef<KSocketHandler>& handler)
        KMR_EXCLUDES(m_heldStripe);

    int run_backend(KThread* thread);
    void FireDueTimers() KMR_EXCLUDES(m_heldStripe);
    void OnTimer(KNESocket& socket) KMR_REQUIRES(m_heldStripe);
    void ReleaseQueuedSids() KMR_EXCLUDES(m_heldStripe);

    KRunner<KNetEngineBackend> m_thread{&KNetEngineBackend::run_backend, this};

    std::vector<std::unique_ptr<KNESocket>> m_vecSocket;  // by id; sized by Start()
    std::vector<Stripe> m_stripes;  // each guards the table entries and the records of its ids
    std::atomic<unsigned> m_nLastSerial{0};
    KNESocketTimers m_timers{m_event};
};

}  // namespace kmr

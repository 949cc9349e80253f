#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <kmr/KRefObj.h>
#include <kmr/KSync.h>
#include <kmr/KThread.h>

namespace kmr {

namespace platform {
class Condition;
}  // namespace platform

/// What a queue carries. Derive from it to add content, and create it with `new`.
class KMR_API KMessage : public virtual KRefObj {
public:
    explicit KMessage(int type = 0) : m_nType(type) {}
    KMessage(const KMessage&) = default;
    KMessage& operator=(const KMessage&) = default;
    ~KMessage() override = default;

    /// A number for the host's own use; queues never look at it.
    int GetType() const { return m_nType; }
    void SetType(int type) { m_nType = type; }

private:
    int m_nType;
};

/// The workers and the life cycle that KMessageQueue and KMessageQueueEx have in common.
///
/// One controlling thread calls Start(), Stop() and SetThreadName(), never a worker. A stopped
/// queue refuses messages and keeps those it has. Destruction drops them and joins the workers; a
/// derived class calls Stop() in its own destructor, so that they end before its members go. The
/// last reference may go on a worker, inside processMsg() or with the message it handles, even with
/// the first message after Start(), which no worker takes before Start() is done with the queue:
/// the other workers are joined, and that one leaves the queue alone once processMsg() has
/// returned.
class KMR_API KMessageQueueBase : public virtual KRefObj {
public:
    KMessageQueueBase(const KMessageQueueBase&) = delete;
    KMessageQueueBase& operator=(const KMessageQueueBase&) = delete;

    /// Starts the workers, unless the queue runs already. Returns 0.
    virtual int Start();
    /// Asks the workers to end after their current message and returns 0 at once.
    /// A worker may call it.
    virtual int SignalStop();
    /// The same, and waits until they have ended.
    virtual int Stop();

    bool IsRunning() const { return m_bRunning; }

    /// Names the workers of the next Start() "<name>_0", "<name>_1" and so on, cut to 15
    /// characters. Stop() forgets the name, and a null `name` changes nothing.
    void SetThreadName(const char* name);

protected:
    ~KMessageQueueBase() override;

    /// The body of a worker.
    int driver_engine(KThread* thread);

private:
    friend class KMessageQueue;
    friend class KMessageQueueEx;
    friend class KModule;

    using Level = std::deque<KRef<KMessage>>;
    /// Calls the queue's processMsg(), which each kind of queue declares in a slot of its own.
    using Deliver = void (*)(KMessageQueueBase& queue, KMessage* msg);

    KMessageQueueBase(unsigned threadNum, unsigned levels, unsigned maxQueue, Deliver deliver);

    int Enqueue(KMessage* msg, unsigned level, int errFull);
    KRef<KMessage> AwaitMessage();
    KRef<KMessage> Dequeue();
    KRef<KMessage> DequeueInLock() KMR_REQUIRES(m_lock);
    int CountQueued();
    int DropLevel(unsigned level);
    void ShutDown();

    const unsigned m_nLimit;  // of each level
    const unsigned m_nThreads;
    const Deliver m_deliver;

    KMutex m_lock;  // serialises changes of m_bRunning too
    const std::unique_ptr<platform::Condition> m_pChanged;
    std::vector<Level> m_levels KMR_GUARDED_BY(m_lock);  // the most urgent first
    std::atomic<bool> m_bRunning{false};

    std::vector<KRunner<KMessageQueueBase>> m_workers;
    std::string m_strNamePrefix;
};

/// A bounded queue whose workers take the messages in order of arrival.
class KMR_API KMessageQueue : public KMessageQueueBase {
public:
    /// A stopped queue for `threadNum` workers and up to `maxQueue` waiting messages.
    explicit KMessageQueue(unsigned threadNum = 1, unsigned maxQueue = 1024);

    /// Queues `msg` for a worker, which holds a reference until processMsg() returns. Any thread
    /// may call it. Returns 0, -1 when stopped, or -2 when full; a refused message is not touched.
    virtual int PushMsg(KMessage* msg);
    /// The number of waiting messages.
    virtual int QueueSize();

protected:
    ~KMessageQueue() override = default;

    /// Handles one message on a worker, with no lock held. Several workers call it side by side.
    virtual void processMsg(KMessage* msg) = 0;
};

/// The priority of a message in a KMessageQueueEx.
enum _EnumQueueLevel_ : unsigned {
    QUEUE_LEVEL_HIGH = 0,
    QUEUE_LEVEL_NORMAL = 1,
    QUEUE_LEVEL_LOW = 2,
};

/// A bounded queue with one worker, which takes the oldest message of the most urgent level.
class KMR_API KMessageQueueEx : public KMessageQueueBase {
public:
    /// A stopped queue for up to `maxQueue` waiting messages on each level. `threadNum` is ignored.
    explicit KMessageQueueEx(unsigned threadNum = 1, unsigned maxQueue = 1024);

    /// Like KMessageQueue::PushMsg(). Returns 0, -1 when stopped, -2 for an unknown level, or -3
    /// when the level is full.
    virtual int PushMsg(KMessage* msg, _EnumQueueLevel_ level);
    /// The number of waiting messages of all levels.
    virtual int QueueSize();
    /// Processes the next message on the calling thread, even when the queue is stopped.
    /// Returns 1, or 0 when there is none.
    virtual int HeartBeat();

    /// Drops the waiting messages of one level. Returns 0, or -1 for an unknown level.
    int ClearMsg(_EnumQueueLevel_ level);

protected:
    ~KMessageQueueEx() override = default;

    /// Handles one message on the worker or inside HeartBeat(), with no lock held.
    virtual void processMsg(KMessage* msg) = 0;
};

}  // namespace kmr

#pragma once

#include <vector>

#include <kmr/KMessageQueue.h>
#include <kmr/KTimerMgr.h>

namespace kmr {

class KModule;

/// A message between modules. It records its route, so that a reply can walk it back, and holds a
/// reference to each module on it. It belongs to the one module that is handling it.
class KMR_API KModuleMessage : public KMessage {
public:
    /// `sender` becomes the first entry of the route. Sending adds the sender too, so pass null,
    /// which ends the walk back, unless the sender wants the reply twice.
    explicit KModuleMessage(KModule* sender);
    KModuleMessage(const KModuleMessage& other);
    KModuleMessage& operator=(const KModuleMessage& other);
    ~KModuleMessage() override;

private:
    friend class KModule;

    /// A module of the route, or null. It holds its module, except while the message waits in the
    /// queue of that very module after its Stop(): the two would keep each other for ever.
    class Hop {
    public:
        explicit Hop(KModule* module);
        /// A copy holds the module.
        Hop(const Hop& other);
        Hop& operator=(const Hop& other);
        Hop(Hop&& other) noexcept = default;
        Hop& operator=(Hop&& other) noexcept = default;
        ~Hop() = default;

        KModule* Get() const { return m_held ? m_held.get() : m_pUnheld; }
        /// When the hop holds `module`, it names it from now on without holding it, and gives up
        /// its reference.
        KRef<KModule> LetGo(KModule* module);
        /// Holds `module` again, when the hop names it without holding it.
        void Hold(KModule* module);
        /// Becomes null, when the hop names `module` without holding it.
        void Forget(KModule* module);

    private:
        KRef<KModule> m_held;
        KModule* m_pUnheld = nullptr;
    };

    bool m_bReply = false;
    std::vector<Hop> m_route;  // a reply goes to the last entry
};

/// An active object with its own queue, workers and timers. It receives messages after Start().
///
/// Its workers and its timer thread run side by side. It lives on the heap, and each timer keeps it
/// alive until closed. So does each message whose route names it, except one that waits in its own
/// queue after Stop(): a stopped module that its host lets go of goes, dropping those messages, and
/// their routes end where they named it. The last reference may go on one of its own workers or its
/// timer thread, even in the first callback after Start() or StartTimer(), which begins only once
/// that call is done with the module: the thread then leaves the module alone once its callback has
/// returned.
class KMR_API KModule : public KMessageQueue, public KTimerHandler {
public:
    explicit KModule(unsigned threadNum = 1, unsigned maxQueue = 1024);
    ~KModule() override;

    /// Those of KMessageQueue.
    int Start() override;
    int Stop() override;

    /// Adds this module to the route and queues `msg` at `dst` as a request.
    /// Returns what PushMsg() returns; a refused message keeps the new entry.
    int SendMessageA(KModuleMessage* msg, KModule* dst);
    /// Empties the route and queues `msg` at `dst` as a request that no reply follows.
    int SendReport(KModuleMessage* msg, KModule* dst);
    /// Takes the last module off the route and queues `msg` there as a reply. Returns what
    /// PushMsg() returns, or 0 when the route has ended.
    int ReplyMessage(KModuleMessage* msg);

    /// The operations of the module's KTimerMgr, with the module as the handler.
    unsigned CreateTimer();
    int StartTimer(unsigned id, int ms);
    int CloseTimer(unsigned id);

    /// A request has arrived, on a worker. The default answers it with ReplyMessage().
    virtual void OnMessage(KModuleMessage* msg);
    /// A reply has arrived, on a worker. The default passes it on with ReplyMessage().
    virtual void OnReplyMessage(KModuleMessage* msg);
    /// A timer has expired, on the timer thread. The default does nothing.
    void OnTimeout(unsigned timerId) override;

protected:
    /// Calls OnMessage() or OnReplyMessage(). Drops a message that is no KModuleMessage.
    void processMsg(KMessage* msg) override;

private:
    /// For the messages that wait in the queue: their routes name this module without holding it
    /// from Stop() to the next Start().
    void LetGoOfWaitingMessages();
    void HoldWaitingMessages();
    void ForgetWaitingMessages();
    template <class Visit>
    void VisitWaitingHops(Visit visit);

    KTimerMgr m_timers;
};

}  // namespace kmr

#pragma once

#include <atomic>
#include <list>
#include <memory>

#include <kmr/IProfiles.h>
#include <kmr/KFuncMap.h>
#include <kmr/KMsg.h>
#include <kmr/KTimerHandler.h>

namespace kmr {

class KThread;

/// A service on the message bus. Derive from it as KFuncMap.h shows, and register it with
/// KMsgBus::AddHandler().
///
/// A synchronous message is handled on the thread that pushes it. Asynchronous messages, timers and
/// time-outs are handled on the handler's own workers or, when it has none, on the driver threads
/// of the bus. So several threads may be inside a handler at once, and it guards its own state.
class KMR_API KMsgHandler : public virtual KTimerHandler {
public:
    KMsgHandler();
    KMsgHandler(const KMsgHandler&) = delete;
    KMsgHandler& operator=(const KMsgHandler&) = delete;

    /// Asks for 0 to 32 workers; there are none at first, and none again after a shut-down.
    /// Returns 0, or -1 out of range or once the bus has started the handler.
    int SetThreadNum(int n);
    int GetThreadNum() const { return m_nThreadNum; }
    /// The id that messages name as their destination; 0, the default, is none. Returns `id`.
    unsigned SetID(unsigned id) { return m_nID = id; }
    unsigned GetID() const { return m_nID; }
    /// Holds `profiles`, which lives on the heap, in place of the previous reader.
    void AddProfiles(IProfiles* profiles) { m_pProfiles = profiles; }

    /// The bus that the handler was last given to, null before. It is not told of that bus's end.
    KMsgBus* GetMsgBus() const { return m_pMsgBus; }
    const char* GetHandlerName() { return GetClassNameA(); }

    /// Calls OnTimer() every `ms` milliseconds, as KMsgBus::SetTimer() does. Returns the timer's
    /// id, or 0xFFFFFFFF without a bus.
    unsigned SetTimer(unsigned ms);
    /// Returns 0, or -1 without a bus. Workers may still deliver an expiry that came before.
    int KillTimer(unsigned id);

protected:
    ~KMsgHandler() override;

    /// The life cycle, on the thread that drives the bus. Each returns 0 for success.
    /// In KMsgBus::AddHandler(), for a class with a function map; a failure refuses the handler.
    virtual int OnInitHandler() { return 0; }
    /// Late in KMsgBus::AntinitKernel(): drivers, engine and the handler's workers have stopped.
    virtual int OnAntinitHandler() { return 0; }
    /// First in KMsgBus::AntinitKernel(), while everything still runs.
    virtual int OnBeforeAntinitHandler() { return 0; }
    /// In KMsgBus::InitKernel(), which fails when this does.
    virtual int OnBusRunning() { return 0; }

    /// A timer has expired. Without workers it runs inside the timer lock of the bus: be brief, and
    /// wait for no thread that may set or kill a timer. With workers, expiries that come while one
    /// of the same timer still waits for a worker count as one; one that comes while this runs
    /// brings a later call. The default logs an error.
    virtual void OnTimer(unsigned timerId);
    /// Handles what is waiting: once when `mode` is 1, as the drivers ask, and otherwise until the
    /// handler is stopped, as the workers do. Returns 0.
    virtual int OnRunner(KThread* thread, int mode);

    /// KMR_DECLARE_HANDLER overrides these five. Without it, a handler only runs its reader, takes
    /// no names, hands each message to OnMsg(), and logs each time-out and returns -1.
    virtual int InitHandler();
    virtual int Invoke(KMsg* msg);
    virtual int Invoke4Timeout(KMsg* msg);
    virtual const char* GetClassNameA() { return GetClassNameST(); }
    virtual void* GetClassType() { return GetClassTypeST(); }
    static const char* GetClassNameST() { return "KMsgHandler"; }
    static void* GetClassTypeST();

public:
    /// Gets the messages that no member takes. The default logs an error and returns -1.
    virtual int OnMsg(const KRef<KMsg>& msg);

protected:
    /// Returns the result of Invoke() when `sync` is set. Otherwise queues the message and returns
    /// 0, or -1 when more than 100000 are waiting.
    int ProcessMsg(const KRef<KMsg>& msg, int front, bool sync);

    /// Parks a message, and holds it until it is removed or its time-out hands it to
    /// Invoke4Timeout(). Any thread may call these three.
    void AddDelayProcessMsg(KMsg* msg);
    void DelDelayProcessMsg(KMsg* msg);
    void DelDelayProcessMsg(unsigned seq);
    /// Times out the parked messages that are due. Returns the milliseconds until the next one is,
    /// or 20000 when none is parked.
    unsigned CheckMsgTimeout();
    /// Calls OnTimer() for the expiries that wait for a worker.
    void DispatchTimer();

    /// Stops the workers and returns the result of OnAntinitHandler(). When that is 0, the handler
    /// forgets its names and its parked messages.
    int AntinitHandler();

    /// What KMR_DECLARE_HANDLER puts into InitHandler(), Invoke() and Invoke4Timeout().
    int InitByFuncMap(const KFuncMapBase& map);
    int InvokeByFuncMap(KMsg* msg);
    int Invoke4TimeoutByFuncMap(KMsg* msg);

    /// The names that the bus subscribes the handler to after InitHandler().
    std::list<KStr> m_lstRequestFuns;
    std::list<KStr> m_lstResponseFuns;
    KRef<IProfiles> m_pProfiles;
    KMsgBus* m_pMsgBus = nullptr;

private:
    friend class KMsgBus;
    struct State;

    /// Takes the place of OnAntinitHandler() when the bus is destroyed without a shut-down, for a
    /// handler that is held by something it owns.
    virtual void OnAbandoned() {}

    void OnTimeout(unsigned timerId) override;
    void StartRunner();
    void StopRunner();
    int CallRunner(KThread* thread);
    void DrainQueue(int mode);
    void DropWaiting();

    std::unique_ptr<State> m_pState;
    std::atomic<int> m_nThreadNum{0};
    std::atomic<bool> m_bRunning{false};
    std::atomic<unsigned> m_nID{0};
};

}  // namespace kmr

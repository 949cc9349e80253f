#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <kmr/KMsg.h>
#include <kmr/KMsgHandler.h>
#include <kmr/KNetEngine.h>

namespace kmr {

class KTrader;

/// Routes messages to handlers and replies to remote peers. It owns a network engine, the timers,
/// and the driver threads, which fire those and run the handlers that have no workers.
///
///     kmr::KMsgBus bus;
///     kmr::KMsg::BindKernel(&bus);
///     bus.AddHandler(new Clock);
///     if (bus.InitKernel() == 0) bus.Start();
///     ...
///     bus.AntinitKernel();
///
/// One thread of the host drives this life cycle, never from inside a handler or a timer. Any
/// thread may push, send, and set or kill timers for as long as the bus exists.
class KMR_API KMsgBus {
public:
    /// A bus with `threadNum` driver threads. The second argument has no effect.
    explicit KMsgBus(unsigned threadNum = 1, unsigned /*unused*/ = 819200);
    KMsgBus(const KMsgBus&) = delete;
    KMsgBus& operator=(const KMsgBus&) = delete;
    /// Safe in any state. A bus that runs gets its AntinitKernel(); any other ends its threads and
    /// releases its handlers without calling their shut-down hooks.
    virtual ~KMsgBus();

    /// The process-wide bus, whose engine carries the ESB service and all remote peers. It is the
    /// first one constructed, and null from the destruction of any bus until the next is made.
    static KMsgBus* MsgBus();

    /// Initialises `handler`, subscribes it to its names and holds it until AntinitKernel() or,
    /// with `bKeep`, until the bus is destroyed. Returns its id, which is not negative, or a
    /// negative value for a failure: the result of its initialisation when that is negative, and
    /// -1 for a positive one, a null handler or a bus that runs.
    int AddHandler(const KRef<KMsgHandler>& handler, bool bKeep = false);
    /// The id of the first handler of exactly this class name, or 0.
    unsigned FindHandler(const char* className);
    /// Names the driver threads "name_0", "name_1" and so on; call it before Start().
    void SetThreadName(const char* name);

    /// Calls the hooks of the bus, marks it running and calls each handler's OnBusRunning().
    /// Returns 0, the result of a failed hook, or -1 for a failed handler.
    int InitKernel();
    /// Starts the handlers' workers and the driver threads. Returns 0.
    int Start();
    /// Shuts down in this order: each handler's OnBeforeAntinitHandler(), the drivers, the engine,
    /// then each handler's workers and its OnAntinitHandler(). Waiting messages are dropped, and
    /// peers, timers and handlers released. Returns 0, or -1 when the bus does not run. It waits
    /// for the engine's threads, so no callback of the engine's sockets may call it.
    int AntinitKernel();
    /// Ends the driver threads alone, and the bus no longer runs. Returns 0, or -1 when it did not.
    int Stop();
    /// Stop() without the wait, for any thread. Returns 0.
    int SignalStop();
    bool IsRunning() const { return m_bRunning; }

    /// Delivers `msg` on this thread when `sync` is set, and otherwise queues it, ahead of the
    /// others when `front` is not 0. Returns -1 when there is nobody to take it. For a destination
    /// id it returns what that handler does; for a name 0, or -1 when every queue was full.
    int PushMsg(const KRef<KMsg>& msg, int front, bool sync);
    /// Does nothing. Returns 0.
    int DispatchCmd(const KRef<KMsg>& msg);
    /// The number of messages for which the drivers have yet to visit a handler.
    int QueueSize() const;

    /// Send to the remote peer of that id. Return 0, or -1 when the bus does not run, there is no
    /// such peer or its connection refuses the bytes.
    int Send(const char* traderId, KHttp* msg);
    int Send(const char* traderId, const char* data, int len);

    /// Calls `handler`, which it holds, every `ms` milliseconds on a driver thread and inside the
    /// timer lock of the bus. A timer of 0 ms is due again as soon as it has fired, and keeps its
    /// driver firing timers for a slice of 2,500 ms before that driver turns to other work.
    /// Returns the timer's id, from 1 to INT_MAX, or 0 for a null handler.
    unsigned SetTimer(unsigned ms, KTimerHandler* handler);
    /// Waits for a callback that runs on another thread, and removes the timer. Returns 0.
    unsigned KillTimer(unsigned id);

    /// Adds `n` to the engine's threads and starts it, which closes the sockets that it had.
    /// Returns what KNetEngine::StartEngine() does, or -1 when the total is not positive.
    int StartNetEngine(int n);
    KNetEngine* GetNetEngine();

    /// Puts "[text] " before the title of the console window.
    void AddWndPrgVersionInfo(const char* text);
    /// Runs OnKernelConsole(). Returns 0.
    int IntoKernelConsole();

protected:
    /// The hooks of InitKernel(), in order; the bus runs from the third on. They return 0 to go on.
    virtual int OnInitKernel() { return 0; }
    virtual int BeforeKernelRunning() { return 0; }
    virtual int OnBusRunning() { return 0; }
    /// Prompts and reads keys until q, Q or the end of the input. Returns 0.
    virtual int OnKernelConsole();

    /// The entry point of a driver thread, and its loop. They return 0.
    static int driver_func(void* arg, void* thread);
    int driver_engine(KThread* thread, int index);

private:
    friend struct KMsgBusAccess;
    struct State;

    std::optional<int> Route(const KRef<KMsg>& msg, int front, bool sync);
    int ProcessMsg(KMsgHandler* handler, const KRef<KMsg>& msg, int front, bool sync);
    KRef<KTrader> FindTrader(const char* traderId);
    void DispatchMsg(const KThread& driver);
    unsigned DispatchTimer(const KThread& driver);
    unsigned TimeoutHandler();
    void StopDrivers();
    void ReleaseRegistries();

    static std::atomic<KMsgBus*> g_appMsgBus;

    std::unique_ptr<State> m_pState;
    std::atomic<bool> m_bRunning{false};
};

}  // namespace kmr

// Registration, routing and the life cycle. The driver threads are in KMsgBusDriver.cpp.

#include <cstdio>

#include <kmr/KMsgBus.h>

#include "ESB/BusState.h"
#include "ESB/GbkLog.h"
#include "base/Text.h"
#include "net/KNetEngineAccess.h"
#include "platform/Check.h"
#include "platform/Console.h"

namespace kmr {
namespace {

constexpr int kEngineSockets = 2048;
constexpr int kTitleSize = 259;

// Hands the result through, so that a caller can log and test it in one condition.
int LogFailure(int result, const char* hook) {
    if (result != 0) KMR_LOG(kBusLog, KLOG_ERR, "%s", hook);
    return result;
}

int LogFailure(int result, KMsgHandler& handler, const char* step) {
    if (result != 0) {
        KMR_LOG(kBusLog, KLOG_ERR, "[%s] Handler %s failed", handler.GetHandlerName(), step);
    }
    return result;
}

}  // namespace

std::atomic<KMsgBus*> KMsgBus::g_appMsgBus{nullptr};

KMsgBus::KMsgBus(unsigned threadNum, unsigned /*unused*/)
    : m_pState(std::make_unique<State>(this, threadNum)) {
    KMsgBus* none = nullptr;
    // Only the first bus becomes the application's bus; one created while it is set leaves it in
    // place.
    g_appMsgBus.compare_exchange_strong(none, this);
}

KMsgBus::~KMsgBus() {
    // On a running bus this does the orderly shut-down and empties the registry, so the loop below
    // finds nothing. Otherwise it returns -1 and the steps below do the work.
    AntinitKernel();

    // A bus that never ran, or was only stopped, still has its threads and its handlers.
    StopDrivers();
    m_pState->engine.StopEngine();
    for (const auto& handler : m_pState->registry->handlers) {
        handler->StopRunner();
        handler->OnAbandoned();
    }
    // The destructors of handlers may still use the bus.
    ReleaseRegistries();
    m_pState->keptHandlers.clear();
    // Called again because the kept handlers held back the plugins the first time, and because
    // their destructors may have added traders or timers.
    ReleaseRegistries();

    KMsgBus* self = this;
    // Unbinds only this bus; if another one has been bound since, `self` does not match and the
    // binding stays.
    KMsg::g_pBindMsgBus.compare_exchange_strong(self, nullptr);
    g_appMsgBus = nullptr;
}

KMsgBus* KMsgBus::MsgBus() {
    return g_appMsgBus;
}

// Returns the id of the handler, or a negative value on failure. Handlers have to be added before
// the bus runs.
int KMsgBus::AddHandler(const KRef<KMsgHandler>& handler, bool bKeep) {
    if (!handler) return -1;
    if (m_bRunning) {
        KMR_LOG_GBK(kBusLog, KLOG_ERR, "内核已经启动，无法再新增 服务[%s]",
                    handler->GetClassNameA());
        return -1;
    }

    KMutexGuard guard(&m_pState->registration);
    // Set before InitHandler(), which may already want a timer, and SetTimer() needs the bus.
    handler->m_pMsgBus = this;
    if (const int result = handler->InitHandler()) {
        KMR_LOG_GBK(kBusLog, KLOG_ERR, "服务[%s] InitHandler failed", handler->GetClassNameA());
        // A positive result would read as the id of a handler.
        return result < 0 ? result : -1;
    }

    HandlerRegistry& registry = m_pState->registry;
    registry->handlers.Append(handler);
    // InitHandler() has filled the name lists by now. The name tables hold bare pointers, which
    // stay valid because the registry's own list holds a reference to the handler.
    for (const KStr& name : handler->m_lstRequestFuns) {
        registry->requests.Add(View(name), handler.get());
    }
    for (const KStr& name : handler->m_lstResponseFuns) {
        registry->responses.Add(View(name), handler.get());
    }
    if (bKeep) m_pState->keptHandlers.push_back(handler);
    return static_cast<int>(handler->GetID());
}

unsigned KMsgBus::FindHandler(const char* className) {
    const HandlerRegistry::Reader registry(m_pState->registry);
    for (const auto& handler : registry->handlers) {
        if (View(className) == handler->GetClassNameA()) return handler->GetID();
    }
    // 0 also means "no destination" in a message, so a message sent with this result is routed by
    // its name.
    return 0;
}

int KMsgBus::InitKernel() {
    if (const int result = LogFailure(OnInitKernel(), "OnInitKernel")) return result;
    if (const int result = LogFailure(BeforeKernelRunning(), "BeforeKernelRunning()"))
        return result;
    // Set before the OnBusRunning() hooks, since FindTrader() refuses to send while it is false.
    // From here on AddHandler() refuses, and a hook that fails leaves the flag set, so
    // AntinitKernel() can still take everything down.
    m_bRunning = true;
    if (const int result = LogFailure(OnBusRunning(), "OnBusRunning()")) return result;

    for (const auto& handler : m_pState->registry->handlers) {
        if (LogFailure(handler->OnBusRunning(), *handler, "KernelRunning") != 0) return -1;
    }
    return 0;
}

// The order matters: handlers hear of the shut-down while the threads still work, then the drivers
// and the engine stop, and only then are handlers taken down and released. StopDrivers() clears
// the running flag, so a second call returns -1.
int KMsgBus::AntinitKernel() {
    // The engine's stop would wait for the very thread that asks for it.
    KMR_CHECK(!KNetEngineAccess::RunsCallback(m_pState->engine));
    if (!m_bRunning) return -1;

    for (const auto& handler : m_pState->registry->handlers) {
        LogFailure(handler->OnBeforeAntinitHandler(), *handler, "BeforeAntinitHandler");
    }
    StopDrivers();
    if (m_pState->engineThreads > 0) m_pState->engine.StopEngine();
    for (const auto& handler : m_pState->registry->handlers) {
        LogFailure(handler->AntinitHandler(), *handler, "AntinitHandler");
    }
    ReleaseRegistries();
    return 0;
}

void KMsgBus::ReleaseRegistries() {
    // Keeps the handlers alive in a local while the ready list, the traders and the timers, which
    // may refer to them, are cleared. Only then does reset() let them go.
    auto registered = m_pState->registry.Reset();
    for (const auto& handler : registered->handlers) handler->DropWaiting();
    m_pState->ready.Clear();
    m_pState->traders.Clear();
    m_pState->timers.Clear();
    registered.reset();
    // While a kept handler remains, the plugins stay too.
    if (m_pState->keptHandlers.empty()) m_pState->plugins.clear();
}

int KMsgBus::PushMsg(const KRef<KMsg>& msg, int front, bool sync) {
    if (!msg) {
        KMR_LOG(kBusLog, KLOG_ERR, "[FindHandler] pHandlerCmd == NULL");
        return -1;
    }
    const std::optional<int> result = Route(msg, front, sync);
    if (!result) KMR_LOG(kBusLog, KLOG_ERR, "Msg not found handle, %s", msg->Trace());
    return result.value_or(-1);
}

/// Gives nothing when no handler takes the message.
std::optional<int> KMsgBus::Route(const KRef<KMsg>& msg, int front, bool sync) {
    // Stays in scope until the return, because the subscribers are bare pointers to handlers that
    // the registry owns.
    const HandlerRegistry::Reader registry(m_pState->registry);
    // A destination id picks one handler whatever the message is called, and that handler's result
    // is returned as it is.
    if (msg->GetDstID() != 0) {
        for (const auto& handler : registry->handlers) {
            if (handler->GetID() == msg->GetDstID()) {
                return ProcessMsg(handler.get(), msg, front, sync);
            }
        }
        return std::nullopt;
    }

    const bool isResponse = msg->GetAction() == KMSG_ACTION_RESPONSE;
    // Anything but a response, an ack included, goes to those who registered for the request.
    const auto* subscribers =
        (isResponse ? registry->responses : registry->requests).Find(msg->GetMsgName());
    if (!subscribers) return std::nullopt;

    // A synchronous call counts as taken even if its handlers fail. An asynchronous one needs at
    // least one handler to queue it: with three subscribers of which two have full queues the
    // result is 0, and with all three full it is -1.
    bool taken = sync;
    for (KMsgHandler* handler : *subscribers) {
        if (ProcessMsg(handler, msg, front, sync) == 0) taken = true;
    }
    return taken ? 0 : -1;
}

int KMsgBus::ProcessMsg(KMsgHandler* handler, const KRef<KMsg>& msg, int front, bool sync) {
    const int result = handler->ProcessMsg(msg, front, sync);
    // A handler without workers of its own is run by the bus drivers, so it goes on the ready
    // list, and that before the ring, or a woken driver could find nothing to do.
    if (!sync && result == 0 && handler->GetThreadNum() == 0) {
        m_pState->ready.Push(handler, front != 0);
        m_pState->doorbell.RingOne();
    }
    return result;
}

int KMsgBus::DispatchCmd(const KRef<KMsg>& /*msg*/) {
    return 0;
}

int KMsgBus::QueueSize() const {
    return static_cast<int>(m_pState->ready.Size());
}

int KMsgBus::Send(const char* traderId, KHttp* msg) {
    const KRef<KTrader> trader = FindTrader(traderId);
    return trader && msg ? trader->SendHttp(*msg) : -1;
}

int KMsgBus::Send(const char* traderId, const char* data, int len) {
    const KRef<KTrader> trader = FindTrader(traderId);
    return trader ? trader->Send(data, len) : -1;
}

KRef<KTrader> KMsgBus::FindTrader(const char* traderId) {
    const std::string_view id = View(traderId);
    KRef<KTrader> trader;
    // A stopped bus is not searched at all. In both cases the caller gets a null reference.
    if (!m_bRunning || m_pState->traders.Get(id, trader) != 0) {
        KMR_LOG_GBK(kBusLog, KLOG_ERR, "[Send] 内核未启动 或者 szTraderId[%s]不存在", id.data());
    }
    return trader;
}

int KMsgBus::StartNetEngine(int n) {
    // Adds to the total of earlier calls: 2 and then 3 starts the engine with 5 threads. A total
    // of 0 or less starts nothing.
    m_pState->engineThreads += n;
    if (m_pState->engineThreads <= 0) return -1;
    return m_pState->engine.StartEngine(NET_ENGINE_IOCP, kEngineSockets, m_pState->engineThreads);
}

KNetEngine* KMsgBus::GetNetEngine() {
    return &m_pState->engine;
}

void KMsgBus::AddWndPrgVersionInfo(const char* text) {
    char title[kTitleSize];
    // The text goes before the present title, so calls with "a" and then "b" give "[b] [a] title".
    KStr::sprintf_x(title, sizeof(title), "[%s] %s", View(text).data(),
                    platform::ReadWindowTitle().c_str());
    platform::WriteWindowTitle(title);
}

int KMsgBus::IntoKernelConsole() {
    OnKernelConsole();
    return 0;
}

int KMsgBus::OnKernelConsole() {
    for (;;) {
        std::fputs("Enter q or Q to exit!\n", stdout);
        std::fflush(stdout);
        const std::optional<char> key = platform::ReadKey();
        // No key ends the loop as well, or a console without input would print the prompt for
        // ever.
        if (!key || ToLower(*key) == 'q') return 0;
    }
}

}  // namespace kmr

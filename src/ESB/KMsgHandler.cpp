/*
 * Queues the messages and timer expiries of a handler and runs them through its members.
 * ProcessMsg() calls straight through when synchronous; otherwise it queues the message and rings.
 * OnRunner() is the shared loop: the handler's own workers stay in it until they are stopped,
 * while a handler without workers is given single passes by the bus drivers. A pass drains the
 * messages, then the expired timers, then the parked messages that are due. The ByFuncMap methods
 * find a member by message name and fall back to the defaults here.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <kmr/KMsgBus.h>
#include <kmr/KMsgHandler.h>
#include <kmr/KThread.h>

#include "ESB/BusState.h"
#include "ESB/Doorbell.h"
#include "ESB/ExpiryQueue.h"
#include "ESB/LockedQueue.h"
#include "ESB/ParkedMsgs.h"
#include "base/Log.h"
#include "base/Text.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"ESB\\KMsgHandler"};
constexpr int kTimeoutLogLine = 348;
constexpr int kMaxWorkers = 32;
constexpr std::size_t kQueueCapacity = 100001;
constexpr unsigned kMaxWaitMs = 20000;
constexpr unsigned kNoTimer = 0xFFFFFFFF;

/// The members of a handler by message name. It is filled before the handler is registered, and
/// read without a lock.
class FuncTable {
public:
    explicit FuncTable(const char* name) : m_pName(name) {}

    /// Adds `entries` and appends their names to `names`. Returns false at one that it has already.
    bool Fill(const KFuncMapBase& map, const std::vector<HandlerFuncs>& entries,
              std::list<KStr>& names) {
        // Stops at the first duplicate without undoing anything: for A, B, A the table and `names`
        // keep A and B, and the caller has to treat the handler as failed.
        for (const HandlerFuncs& entry : entries) {
            const std::string name(View(entry.name));
            if (!m_entries.try_emplace(name, entry).second) {
                KMR_LOG_AT(LogSource{map.source}, map.line, KLOG_ERR,
                           "INSERT_INTO_FUNC_MAP[%s] failed, %s", name.c_str(), m_pName);
                return false;
            }
            names.push_back(entry.name);
        }
        return true;
    }

    const HandlerFuncs* Find(std::string_view name) const {
        // The transparent comparator std::less<> lets a string_view be looked up without building
        // a std::string.
        const auto entry = m_entries.find(name);
        return entry == m_entries.end() ? nullptr : &entry->second;
    }

private:
    const char* m_pName;
    std::map<std::string, HandlerFuncs, std::less<>> m_entries;
};

}  // namespace

struct KMsgHandler::State {
    const HandlerFuncs* FindFuncs(KMsg& msg) const {
        // An ack is looked up among the requests, since its member sits in the same entry as the
        // one for the request.
        const bool isRequest =
            msg.GetAction() == KMSG_ACTION_REQUEST || msg.GetAction() == KMSG_ACTION_ACK;
        return (isRequest ? requestFuncs : responseFuncs).Find(msg.GetMsgName());
    }

    FuncTable requestFuncs{"m_mapHandlerFuncs_Request"};
    FuncTable responseFuncs{"m_mapHandlerFuncs_Response"};
    LockedQueue<KRef<KMsg>> queue{kQueueCapacity};
    ExpiryQueue expiredTimers;
    ParkedMsgs parked;
    Doorbell doorbell;                          // of the workers
    // Declared last and so destroyed first, before the queues and the doorbell that workers use.
    std::vector<KRunner<KMsgHandler>> workers;  // belongs to the thread that drives the bus
};

KMsgHandler::KMsgHandler() : m_pState(std::make_unique<State>()) {}

KMsgHandler::~KMsgHandler() = default;

void* KMsgHandler::GetClassTypeST() {
    static char g_ThisClassType;
    return &g_ThisClassType;
}

int KMsgHandler::SetThreadNum(int n) {
    // 0 is allowed and means that the bus drivers run the handler. The number is fixed while it
    // runs, as it decides who is woken.
    if (n < 0 || n > kMaxWorkers || m_bRunning) return -1;
    m_nThreadNum = n;
    return 0;
}

int KMsgHandler::InitHandler() {
    return m_pProfiles ? m_pProfiles->ReadProfiles() : 0;
}

int KMsgHandler::InitByFuncMap(const KFuncMapBase& map) {
    // Names the base version outright, because an override of InitHandler() may be what called
    // this method, and a virtual call would come back here.
    if (KMsgHandler::InitHandler() != 0) {
        KMR_LOG_AT(LogSource{map.source}, map.line, KLOG_ERR, "InitHandler failed, className[%s]",
                   GetClassNameA());
        return -1;
    }
    if (!m_pState->requestFuncs.Fill(map, map.requests, m_lstRequestFuns)) return -1;
    if (!m_pState->responseFuncs.Fill(map, map.responses, m_lstResponseFuns)) return -1;
    return OnInitHandler();
}

int KMsgHandler::AntinitHandler() {
    // The workers are gone before the hook runs. If the hook fails, the name lists and the parked
    // messages are left as they are.
    StopRunner();
    if (const int result = OnAntinitHandler()) return result;
    m_lstRequestFuns.clear();
    m_lstResponseFuns.clear();
    m_pState->parked.Clear();
    return 0;
}

int KMsgHandler::ProcessMsg(const KRef<KMsg>& msg, int front, bool sync) {
    // Runs on the caller's thread and overtakes what is queued. For a queued message, 0 only means
    // that it was accepted, not that it was handled.
    if (sync) return Invoke(msg.get());
    if (!m_pState->queue.Push(msg, front != 0)) {
        KMR_LOG(kLog, KLOG_ERR, "MsgHandler[%s] too mush Msg[%s]  MsgName[%s]", GetClassNameA(),
                msg->GetClassNameA(), msg->GetMsgName());
        return -1;
    }
    m_pState->doorbell.RingOne();
    return 0;
}

int KMsgHandler::Invoke(KMsg* msg) {
    return OnMsg(msg);
}

int KMsgHandler::InvokeByFuncMap(KMsg* msg) {
    const HandlerFuncs* funcs = m_pState->FindFuncs(*msg);
    // An entry without onMsg counts as not handled, even for an ack that has an onAck. Once a
    // member has run the result is 0; how the handling went has to be told in the message.
    if (!funcs || !funcs->onMsg) return KMsgHandler::Invoke(msg);
    const auto& member = msg->GetAction() == KMSG_ACTION_ACK ? funcs->onAck : funcs->onMsg;
    if (!member) return KMsgHandler::Invoke(msg);
    member(msg);
    return 0;
}

int KMsgHandler::OnMsg(const KRef<KMsg>& msg) {
    KMR_LOG(kLog, KLOG_ERR, "KMsgHandler[%s] can not process Msg[%s] MsgName[%s]", GetClassNameA(),
            msg->GetClassNameA(), msg->GetMsgName());
    return -1;
}

void KMsgHandler::AddDelayProcessMsg(KMsg* msg) {
    if (!msg || !m_pState->parked.Add(msg)) return;
    // Whoever sleeps worked out its wait before this message was parked. Without the ring, a
    // message due in 100 ms could wait for a worker that sleeps up to 20000 ms. Handlers without
    // workers depend on the bus drivers, so the bus's doorbell is rung for them.
    if (m_nThreadNum > 0) {
        m_pState->doorbell.RingAll();
    } else if (m_bRunning) {
        KMsgBusAccess::StateOf(*m_pMsgBus).doorbell.RingAll();
    }
}

void KMsgHandler::DelDelayProcessMsg(KMsg* msg) {
    m_pState->parked.RemoveFirst([msg](const KRef<KMsg>& m) { return m.get() == msg; });
}

void KMsgHandler::DelDelayProcessMsg(unsigned seq) {
    m_pState->parked.RemoveFirst([seq](const KRef<KMsg>& m) { return m->MsgSeq() == seq; });
}

unsigned KMsgHandler::CheckMsgTimeout() {
    ParkedMsgs::List due;
    // The due messages are moved to a local list first, so a timeout member runs after TakeDue()
    // has returned and may park a message again.
    const unsigned left = m_pState->parked.TakeDue(due).value_or(kMaxWaitMs);
    for (; !due.empty(); due.pop_front()) Invoke4Timeout(due.front().get());
    return left;
}

int KMsgHandler::Invoke4Timeout(KMsg* msg) {
    KMR_LOG_AT(kLog, kTimeoutLogLine, KLOG_ERR, "[Invoke4Timeout], Handler[%s] Msg%s",
               GetClassNameA(), msg->Trace());
    return -1;
}

int KMsgHandler::Invoke4TimeoutByFuncMap(KMsg* msg) {
    const HandlerFuncs* funcs = m_pState->FindFuncs(*msg);
    if (!funcs || !funcs->onTimeout) return KMsgHandler::Invoke4Timeout(msg);
    funcs->onTimeout(msg);
    return 0;
}

unsigned KMsgHandler::SetTimer(unsigned ms) {
    if (m_pMsgBus) return m_pMsgBus->SetTimer(ms, this);
    KMR_LOG(kLog, KLOG_ERR, "KMsgHandler SetTimer m_pMsgBus is NULL.");
    // The bus itself returns 0 for a missing handler, so callers have to tell this value from that
    // one.
    return kNoTimer;
}

int KMsgHandler::KillTimer(unsigned id) {
    if (!m_pMsgBus) {
        KMR_LOG(kLog, KLOG_ERR, "KMsgHandler KillTimer m_pMsgBus is NULL.");
        return -1;
    }
    m_pMsgBus->KillTimer(id);
    return 0;
}

void KMsgHandler::OnTimeout(unsigned timerId) {
    // Without workers, OnTimer() runs right here on the thread that fired the timer. Otherwise the
    // id is queued, and OnTimer() runs on a worker.
    if (m_nThreadNum == 0) return OnTimer(timerId);
    if (m_pState->expiredTimers.Push(timerId)) m_pState->doorbell.RingOne();
}

void KMsgHandler::DispatchTimer() {
    while (const auto id = m_pState->expiredTimers.Pop()) OnTimer(*id);
}

void KMsgHandler::OnTimer(unsigned timerId) {
    KMR_LOG(kLog, KLOG_ERR, "KMsgHandler[%s] can not process OnTimer[%u]", GetClassNameA(),
            timerId);
}

void KMsgHandler::StartRunner() {
    // The exchange lets one caller through, so a second start does not replace running workers.
    if (m_bRunning.exchange(true)) return;
    // All workers exist before the first one starts, so the vector does not move a running thread.
    m_pState->workers.assign(m_nThreadNum, KRunner<KMsgHandler>(&KMsgHandler::CallRunner, this));
    for (KThread& worker : m_pState->workers) {
        worker.SetThreadName(GetClassNameA());
        worker.Start();
    }
}

void KMsgHandler::StopRunner() {
    // Cleared before the ring below, or a woken worker would find the handler still running and go
    // back to sleep. Messages still waiting are dropped, not handled.
    m_bRunning = false;
    for (KThread& worker : m_pState->workers) worker.SignalStop();
    DropWaiting();
    m_pState->doorbell.RingAll();
    m_pState->workers.clear();
    // Back to 0, so SetThreadNum() has to be called again before a restart that wants workers.
    m_nThreadNum = 0;
}

void KMsgHandler::DropWaiting() {
    m_pState->queue.Clear();
    m_pState->expiredTimers.Clear();
}

int KMsgHandler::CallRunner(KThread* thread) {
    return OnRunner(thread, kRunUntilStopped);
}

int KMsgHandler::OnRunner(KThread* /*thread*/, int mode) {
    for (;;) {
        // Taken before the queues are looked at, so that a ring during the pass ends the wait
        // below instead of being lost.
        const Doorbell::Ticket ticket = m_pState->doorbell.TakeTicket();
        if (!m_bRunning) return 0;
        DrainQueue(mode);
        DispatchTimer();
        const unsigned wait = CheckMsgTimeout();
        // A bus driver must not sleep on the doorbell of one handler; it goes back to serve the
        // others.
        if (mode == kRunOnce) return 0;
        m_pState->doorbell.Wait(ticket, std::min(wait, kMaxWaitMs));
    }
}

void KMsgHandler::DrainQueue(int mode) {
    while (const auto msg = m_pState->queue.Pop()) {
        // `msg` holds a reference for the length of the call, even if the sender has let go of the
        // message.
        Invoke(msg->get());
        // A queue that is fed as fast as it is drained must not hold up a shut-down.
        if (!m_bRunning || (mode == kRunOnce && !m_pMsgBus->IsRunning())) return;
    }
}

}  // namespace kmr

#include <utility>
#include <vector>

#include <kmr/KModule.h>

#include "base/Mutex.h"

namespace kmr {

KModuleMessage::Hop::Hop(KModule* module) : m_held(module) {}

KModuleMessage::Hop::Hop(const Hop& other) : m_held(other.Get()) {}

KModuleMessage::Hop& KModuleMessage::Hop::operator=(const Hop& other) {
    if (this == &other) return *this;
    m_held = other.Get();
    m_pUnheld = nullptr;
    return *this;
}

KRef<KModule> KModuleMessage::Hop::LetGo(KModule* module) {
    if (m_held != module) return nullptr;
    m_pUnheld = module;
    return std::move(m_held);
}

void KModuleMessage::Hop::Hold(KModule* module) {
    if (m_pUnheld != module) return;
    m_held = std::exchange(m_pUnheld, nullptr);
}

void KModuleMessage::Hop::Forget(KModule* module) {
    if (m_pUnheld == module) m_pUnheld = nullptr;
}

KModuleMessage::KModuleMessage(KModule* sender) {
    m_route.emplace_back(sender);
}

KModuleMessage::KModuleMessage(const KModuleMessage& other) = default;

KModuleMessage& KModuleMessage::operator=(const KModuleMessage& other) = default;

KModuleMessage::~KModuleMessage() = default;

KModule::KModule(unsigned threadNum, unsigned maxQueue) : KMessageQueue(threadNum, maxQueue) {}

KModule::~KModule() {
    // A message that outlives the module must not name it.
    ForgetWaitingMessages();
    // Left to the base class, the workers would outlive processMsg() and the timers.
    ShutDown();
}

int KModule::Start() {
    HoldWaitingMessages();
    return KMessageQueue::Start();
}

/// Only here, where no worker is left and the caller is the controlling thread: a module that went
/// inside SignalStop() could pull itself from under the callback that asked for it.
int KModule::Stop() {
    KMessageQueue::Stop();
    LetGoOfWaitingMessages();
    return 0;
}

/// Calls `visit` with each hop of the messages that wait.
template <class Visit>
void KModule::VisitWaitingHops(Visit visit) {
    const Locked lock(m_lock);
    for (const Level& level : m_levels) {
        for (const KRef<KMessage>& msg : level) {
            auto* routed = dynamic_cast<KModuleMessage*>(msg.get());
            if (!routed) continue;
            for (KModuleMessage::Hop& hop : routed->m_route) visit(hop);
        }
    }
}

void KModule::LetGoOfWaitingMessages() {
    // Dropped once the lock is free, and last: the module may go with them.
    std::vector<KRef<KModule>> released;
    VisitWaitingHops([&](KModuleMessage::Hop& hop) {
        if (KRef<KModule> held = hop.LetGo(this)) released.push_back(std::move(held));
    });
}

void KModule::HoldWaitingMessages() {
    VisitWaitingHops([this](KModuleMessage::Hop& hop) { hop.Hold(this); });
}

void KModule::ForgetWaitingMessages() {
    VisitWaitingHops([this](KModuleMessage::Hop& hop) { hop.Forget(this); });
}

int KModule::SendMessageA(KModuleMessage* msg, KModule* dst) {
    msg->m_bReply = false;
    msg->m_route.emplace_back(this);
    return dst->PushMsg(msg);
}

int KModule::SendReport(KModuleMessage* msg, KModule* dst) {
    msg->m_bReply = false;
    msg->m_route.clear();
    return dst->PushMsg(msg);
}

int KModule::ReplyMessage(KModuleMessage* msg) {
    if (msg->m_route.empty()) return 0;
    const KRef<KModule> previous = msg->m_route.back().Get();
    msg->m_route.pop_back();
    if (!previous) return 0;
    msg->m_bReply = true;
    return previous->PushMsg(msg);
}

unsigned KModule::CreateTimer() {
    return m_timers.CreateTimer(this);
}

int KModule::StartTimer(unsigned id, int ms) {
    return m_timers.StartTimer(id, ms);
}

int KModule::CloseTimer(unsigned id) {
    return m_timers.DestroyTimer(id);
}

void KModule::OnMessage(KModuleMessage* msg) {
    ReplyMessage(msg);
}

void KModule::OnReplyMessage(KModuleMessage* msg) {
    ReplyMessage(msg);
}

void KModule::OnTimeout(unsigned /*timerId*/) {}

void KModule::processMsg(KMessage* msg) {
    auto* routed = dynamic_cast<KModuleMessage*>(msg);
    if (!routed) return;
    if (routed->m_bReply) {
        OnReplyMessage(routed);
    } else {
        OnMessage(routed);
    }
}

}  // namespace kmr

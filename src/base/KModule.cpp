#include <kmr/KModule.h>

namespace kmr {

KModuleMessage::KModuleMessage(KModule* sender) : m_route{sender} {}

KModuleMessage::KModuleMessage(const KModuleMessage& other) = default;

KModuleMessage& KModuleMessage::operator=(const KModuleMessage& other) = default;

KModuleMessage::~KModuleMessage() = default;

KModule::KModule(unsigned threadNum, unsigned maxQueue) : KMessageQueue(threadNum, maxQueue) {}

KModule::~KModule() {
    // Left to the base class, the workers would outlive processMsg() and the timers.
    ShutDown();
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
    const KRef<KModule> previous = std::move(msg->m_route.back());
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

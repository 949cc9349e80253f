/*
 * Takes messages from a pool, fills them and hands them to the one bus that BindKernel() has set
 * for the process. Request(), Response() and Ack() stamp the action and end in PushMsg(), and the
 * SimpleCall() overloads build a pooled message before they go through Request(). Without a bound
 * bus, pushing and sending log an error and return -1. A pooled message is emptied as it goes
 * back, while Reset() sets what depends on the moment, such as the start tick and the sequence
 * number.
 */
#include <algorithm>
#include <iterator>

#include <kmr/KMsg.h>
#include <kmr/KMsgBus.h>

#include "ESB/GbkLog.h"
#include "ESB/MsgPool.h"
#include "base/Text.h"
#include "platform/Clock.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"ESB\\KMsg"};
constexpr unsigned kDefaultTimeoutMs = 20000;
constexpr int kTraceSize = 8192;
/// Texts up to this capacity keep their buffers for the next use of their message.
constexpr int kMaxKeptTextCapacity = 1024;

KRef<KMsg> NewCall(const char* name, unsigned src, unsigned dst) {
    KRef<KMsg> msg = AllocMsg();
    msg->SetID(src, dst);
    msg->SetMsgName(name);
    return msg;
}

// The bus pointer is loaded once, when the argument is passed, so the test and the call use the
// same bus even if another thread rebinds it in between.
template <class... Payload>
int SendThrough(KMsgBus* bus, const char* traderId, Payload... payload) {
    if (bus) return bus->Send(traderId, payload...);
    KMR_LOG_GBK(kLog, KLOG_ERR, "KMsg::Send() [MsgBus] 不存在");
    return -1;
}

void Empty(KStr& text) {
    // A capacity of 1024 keeps its buffer, while 1025 gives it up, so that one huge text does not
    // stay with the pool for good.
    if (KStrAccess::Capacity(text) > kMaxKeptTextCapacity) {
        text = KStr();
    } else if (!text.empty()) {
        KStrAccess::Assign(text, {});
    }
}

/// Most messages carry no JSON, and asking costs less than assigning a new value.
void Empty(Json::Value& value) {
    // A null value can still carry offsets and comments, so being null is not enough to skip the
    // assignment.
    bool untouched = value.isNull() && value.getOffsetStart() == 0 && value.getOffsetLimit() == 0;
    for (int i = 0; untouched && i < Json::numberOfCommentPlacement; ++i) {
        untouched = !value.hasComment(static_cast<Json::CommentPlacement>(i));
    }
    if (!untouched) value = Json::Value();
}

/// Lets go of all that a message holds. Reset() still starts its next use, since what it sets
/// depends on when that is.
void Empty(KMsg& msg) {
    msg.m_reqHttp = nullptr;
    msg.m_rspHttp = nullptr;
    Empty(msg.m_reqJson);
    Empty(msg.m_rspJson);
    std::fill(std::begin(msg.m_pParam), std::end(msg.m_pParam), nullptr);
    for (KStr* text : {&msg.m_strTraderId, &msg.m_strExtra, &msg.m_strTrace, &msg.m_strMsgName}) {
        Empty(*text);
    }
    msg.m_nType = 0;
}

void Empty(KHttp& http) {
    http.Reset();
}

/// What an EmptyingPool makes: its objects alone return to it, and each is emptied as it does.
template <class T>
class Emptied final : public T {
    void destroy() override {
        // Emptied before T::destroy(), after which the object may no longer be this thread's to
        // touch.
        Empty(*this);
        T::destroy();
    }
};

}  // namespace

template <class T>
KRef<T> EmptyingPool<T>::Get() {
    KRefObj* const object = Take([]() -> KRefObj* { return new Emptied<T>; });
    // Every object of the pool is an Emptied<T>, which the whole object's address gives without
    // the search of a cast to a class below the virtual base.
    return static_cast<Emptied<T>*>(dynamic_cast<void*>(object));
}

KRef<KMsg> AllocMsg() {
    return g_msgPools.Mine().pool->Get();
}

KRef<KHttp> AllocHttp() {
    return g_msgPools.Mine().httpPool->Get();
}

std::atomic<KMsgBus*> KMsg::g_pBindMsgBus{nullptr};

KMsg::KMsg(int type, unsigned src, unsigned dst) : m_nType(type) {
    // Reset() sets both ids to 0, so SetID() has to come after it. It leaves m_nType alone.
    KMsg::Reset();
    SetID(src, dst);
}

KMsg::~KMsg() = default;

void* KMsg::GetClassTypeST() {
    // The address of the static serves as the identity of the class; its value is not used.
    static char g_ThisClassType;
    return &g_ThisClassType;
}

// Leaves m_nType, the JSON values, the parameters and the trader id as they are. Only the emptying
// on the way back to the pool clears those, so calling this on a message in use does not make it
// blank.
void KMsg::Reset() {
    m_nStartTime = platform::Tick();
    // A pooled message comes back with its texts emptied already.
    if (!m_strMsgName.empty()) KStrAccess::Assign(m_strMsgName, {});
    m_nTimeout = kDefaultTimeoutMs;
    m_nMsgSeq = g_nMsgSeq.Inc();
    m_nResult = KMSG_RESULT_NONE;
    m_nFlag = 0;
    m_reqHttp = nullptr;
    m_rspHttp = nullptr;
    SetID(0, 0);
    m_actType = KMSG_ACTION_NONE;
}

void KMsg::BindKernel(KMsgBus* bus) {
    g_pBindMsgBus = bus;
}

int KMsg::Request(bool sync) {
    m_actType = KMSG_ACTION_REQUEST;
    return PushMsg(sync);
}

int KMsg::Response(bool sync) {
    m_actType = KMSG_ACTION_RESPONSE;
    // A reply without a destination goes back to the sender: with source 7 and destination 0 it is
    // sent to 7. If both are 0, the bus looks for subscribers by name instead.
    if (m_nDstID == 0) m_nDstID = m_nSrcID;
    return PushMsg(sync);
}

int KMsg::Ack(bool sync) {
    m_actType = KMSG_ACTION_ACK;
    return PushMsg(sync);
}

int KMsg::PushMsg(bool sync) {
    // The flag travels as the `front` argument, where a value other than 0 puts the message ahead
    // of those already queued.
    if (KMsgBus* bus = g_pBindMsgBus) return bus->PushMsg(this, m_nFlag, sync);
    KMR_LOG_GBK(kLog, KLOG_ERR, "KMsg::PushMsg() [MsgBus] 不存在");
    return -1;
}

int KMsg::SimpleCall(bool sync, const char* name, const Json::Value& req, unsigned src,
                     unsigned dst) {
    const KRef<KMsg> msg = NewCall(name, src, dst);
    msg->m_reqJson = req;
    return msg->Request(sync);
}

int KMsg::SimpleCall(const char* name, const Json::Value& req, Json::Value& rsp, unsigned src,
                     unsigned dst) {
    const KRef<KMsg> msg = NewCall(name, src, dst);
    msg->m_reqJson = req;
    const int result = msg->Request(true);
    // Copied whatever the result is, so a failed call also overwrites what the caller had in
    // `rsp`.
    rsp = msg->m_rspJson;
    return result;
}

int KMsg::SimpleCall(const char* name, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                     unsigned src, unsigned dst) {
    const KRef<KMsg> msg = NewCall(name, src, dst);
    void* const words[] = {p1, p2, p3, p4, p5, p6};
    std::copy(std::begin(words), std::end(words), msg->m_pParam);
    // Sent synchronously, so the handlers are called while the objects behind the caller's
    // pointers still exist.
    return msg->Request(true);
}

int KMsg::Send(const char* traderId, KHttp* msg) {
    return SendThrough(g_pBindMsgBus, traderId, msg);
}

int KMsg::Send(const char* traderId, const char* data, int len) {
    return SendThrough(g_pBindMsgBus, traderId, data, len);
}

void KMsg::SetMsgName(const char* name) {
    m_strMsgName = name ? name : "";
}

const char* KMsg::GetMsgName() {
    // The bus and the function tables look messages up by this name, so an unnamed message is
    // found under its class name.
    return m_strMsgName.empty() ? GetClassNameA() : m_strMsgName.c_str();
}

void KMsg::SetID(unsigned src, unsigned dst) {
    m_nSrcID = src;
    m_nDstID = dst;
}

void KMsg::SetStartupTime(unsigned tick) {
    m_nStartTime = tick != 0 ? tick : platform::Tick();
}

unsigned KMsg::CheckTimeout() const {
    // Unsigned subtraction stays right when the tick wraps: a start at 4294967290 and a tick of 4
    // give 10 elapsed, which leaves 19990 of 20000. The min() below stops at 0 once the time is
    // up.
    const unsigned elapsed = platform::Tick() - m_nStartTime;
    return m_nTimeout - std::min(elapsed, m_nTimeout);
}

const char* KMsg::Trace() {
    char text[kTraceSize];
    KStr::sprintf_x(text, sizeof(text),
                    "class[%s], msgName[%s], type[%d], src[%u], dst[%u], m_actType[%d], "
                    "m_nMsgSeq[%u], m_nResult[%d], %s",
                    GetClassNameA(), GetMsgName(), m_nType, m_nSrcID, m_nDstID, m_actType,
                    m_nMsgSeq, m_nResult, CustomizedTrace());
    // The result points into m_strTrace and holds until the next Trace() or until the message is
    // emptied.
    return m_strTrace.assign(text).c_str();
}

KMsgWrap::~KMsgWrap() = default;

}  // namespace kmr

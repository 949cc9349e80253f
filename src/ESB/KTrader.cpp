#include <algorithm>
#include <climits>
#include <typeinfo>
#include <utility>

#include <kmr/KHttpClient.h>
#include <kmr/KTime.h>
#include <kmr/KTrader.h>

#include "ESB/BusState.h"
#include "ESB/GbkLog.h"
#include "ESB/MsgPool.h"
#include "ESB/Protocol.h"
#include "base/Text.h"
#include "http/KHttpSessionAccess.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"ESB\\KTrader"};
constexpr int kTraderIdSize = 512;
constexpr long long kMsPerSecond = 1000;
/// The holders of a lent message while the trader pushes it: the session's reader and the trader.
constexpr int kLenderAndTrader = 2;

/// Within the range in which it can be multiplied, which spans 68 years either way.
long long ToMs(long long seconds) {
    return std::clamp<long long>(seconds, INT_MIN, INT_MAX) * kMsPerSecond;
}

/// Whether the timer that took `id` and `serial` is still there. The id alone does not tell: a
/// shut-down removes the timer unannounced, and once the ids have wrapped another timer may have
/// it.
bool IsArmed(BusTimers& timers, unsigned id, std::uint64_t serial) KMR_REQUIRES(timers.Lock()) {
    return serial != 0 && timers.SerialInLock(id) == serial;
}

}  // namespace

KTrader::KTrader(KMsgBus* bus, int timeoutSec)
    : m_pBus(bus), m_nIdleLimit(timeoutSec), m_nLastActivity(KTime::Now()) {}

KTrader::~KTrader() = default;

int KTrader::Connect(const char* ip, int port, KHttpHandler* owner) {
    KMsgBus* netBus = KMsgBusAccess::NetBus(m_pBus);
    if (!netBus) return -1;

    KRef<KHttpSession> replaced;
    {
        // Held from before the connect, so that even its earliest callback finds the session bound.
        KMutexGuard guard(&m_lock);
        KRef<KHttpSession> session = KHttpClient(netBus->GetNetEngine()).Connect(ip, port, this);
        if (!session) return -1;
        replaced = m_link.session;
        BindInLock({std::move(session), View(ip).data(), port, 0, owner, true});
    }
    // Nothing could reach it any more, and its close is no longer news.
    if (replaced) replaced->Close();
    return 0;
}

void KTrader::SetTrader(KRef<KHttpSession> session, const char* ip, int port, int id,
                        KHttpHandler* owner) {
    KMutexGuard guard(&m_lock);
    BindInLock({std::move(session), View(ip).data(), port, id, owner, false});
}

void KTrader::BindInLock(Link link) {
    char traderId[kTraderIdSize];
    KStr::sprintf_x(traderId, sizeof(traderId), "%s:%d:%d", link.ip.c_str(), link.port, link.id);

    std::swap(m_link, link);
    m_nLookedAtSends = 0;
    m_nLastQueued = 0;
    m_nLastActivity = KTime::Now();
    // Other threads may be reading the text of an id that stays the same.
    if (m_strTraderId != traderId) {
        LeaveRegistry();
        m_strTraderId = traderId;
    }
    if (m_pBus) KMsgBusAccess::StateOf(*m_pBus).traders.Add(traderId, this);
}

void KTrader::LeaveRegistry() {
    if (!m_pBus) return;
    KMsgBusAccess::StateOf(*m_pBus).traders.DelIf(
        View(m_strTraderId), [this](const KRef<KTrader>& entry) { return entry.get() == this; });
}

void KTrader::ReConnect(int seconds) {
    if (!m_pBus) return;
    BusTimers& timers = KMsgBusAccess::StateOf(*m_pBus).timers;
    KMutexGuard guard(timers.Lock());
    InTimerLock();
    if (IsArmed(timers, m_nReconnectTimer, m_nReconnectSerial)) return;
    const long long ms = std::clamp<long long>(ToMs(seconds), 0, UINT_MAX);
    m_nReconnectTimer = timers.AddInLock(static_cast<unsigned>(ms), this);
    m_nReconnectSerial = timers.SerialInLock(m_nReconnectTimer);
}

KMutex* KTrader::TimerLock() const {
    return KMsgBusAccess::StateOf(*m_pBus).timers.Lock();
}

void KTrader::OnTimeout(unsigned timerId) {
    InTimerLock();
    if (timerId != m_nReconnectTimer || !m_pBus) return;
    {
        BusTimers& timers = KMsgBusAccess::StateOf(*m_pBus).timers;
        KMutexGuard guard(timers.Lock());  // held already by the expiry
        if (!IsArmed(timers, timerId, m_nReconnectSerial)) return;
        timers.Remove(std::exchange(m_nReconnectTimer, 0));
        m_nReconnectSerial = 0;
    }
    const Link link = CopyLink();
    if (Connect(link.ip.c_str(), link.port, link.owner) == 0) {
        OnReconnect();
    } else if (!link.session) {
        // No close is left to announce, and a host that reconnects on the news would give up.
        AnnounceQuit();
    }
}

int KTrader::OnConnect(const KRef<KHttpSession>& /*session*/, const char* /*ip*/, int /*port*/) {
    return 0;
}

int KTrader::OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) {
    // An override could read the message after the handlers, which may change it, have had it.
    return Receive(session, msg, typeid(*this) == typeid(KTrader));
}

int KTrader::Receive(const KRef<KHttpSession>& session, const KHttp& msg, bool mayTake) {
    m_nLastActivity = KTime::Now();
    if (const KRef<KHttp> lent =
            mayTake ? KHttpSessionAccess::Lent(*session, msg, *this) : nullptr) {
        Deliver(session, msg, lent);
        return 0;
    }
    // Held here as well as in the message, whose handler may move it out, clear it or put a message
    // of its own in its place.
    KRef<KHttp> copy = CopyOf(msg);
    Deliver(session, msg, copy);
    KeepForReuse(std::move(copy));
    return 0;
}

void KTrader::Deliver(const KRef<KHttpSession>& session, const KHttp& msg,
                      const KRef<KHttp>& pushed) const {
    KRef<KMsg> busMsg = NewMsg(esb::kParserMsg);
    (msg.IsRequest() ? busMsg->m_reqHttp : busMsg->m_rspHttp) = pushed;
    busMsg->Request(true);
    if (busMsg->GetResult() == KMSG_RESULT_OK) return;

    const KStr traderId = busMsg->m_strTraderId;
    busMsg = nullptr;
    // A handler that kept the message that it was lent may use it on another thread, and it is
    // that handler's to answer.
    if (pushed == &msg && pushed->GetRefCount() > kLenderAndTrader) {
        KMR_LOG_GBK(kLog, KLOG_ERR, "[Client] 解析失败 TraderId[%s]", traderId.c_str());
        return;
    }
    KMR_LOG_GBK(kLog, KLOG_ERR, "[Client] 解析失败 TraderId[%s] header[%s] body[%s]",
                traderId.c_str(), msg.OutputHeader().c_str(), msg.GetBody());
    // If both ends sent it back, two hosts would bounce it between them for ever. A parse error is
    // the session's own news, and the peer would take it for a reply.
    if (!CopyLink().outgoing && !KHttpSessionAccess::IsParseError(msg)) session->SendHttp(msg);
}

/// A copy in the storage of an earlier message, when there is one.
KRef<KHttp> KTrader::CopyOf(const KHttp& msg) {
    KRef<KHttp> copy;
    {
        KMutexGuard guard(&m_lock);
        copy = std::move(m_pSpareHttp);
    }
    if (!copy) return new KHttp(msg);
    *copy = msg;
    return copy;
}

void KTrader::KeepForReuse(KRef<KHttp> http) {
    // Whatever else holds it, a handler or a message that one keeps, may read it from any thread.
    if (http->GetRefCount() != 1) return;
    http->Reset();
    KMutexGuard guard(&m_lock);
    m_pSpareHttp = std::move(http);
}

int KTrader::OnClose(const KRef<KHttpSession>& session) {
    KHttpHandler* owner = nullptr;
    {
        KMutexGuard guard(&m_lock);
        // An earlier session, or that of a connect which failed at once, was replaced already.
        if (session != m_link.session) return 0;
        owner = m_link.owner;
        LeaveRegistry();
        m_link.session = nullptr;
    }
    AnnounceQuit();
    return owner ? owner->OnClose(session) : 0;
}

void KTrader::AnnounceQuit() const {
    NewMsg(esb::kQuitMsg)->Request(false);
}

KRef<KMsg> KTrader::NewMsg(const char* name) const {
    KRef<KMsg> msg = AllocMsg();
    msg->SetMsgName(name);
    KMutexGuard guard(&m_lock);
    msg->m_strTraderId = m_strTraderId;
    return msg;
}

void KTrader::Close() {
    if (const auto session = CopySession()) session->Close();
}

int KTrader::Send(const char* data, int len) {
    const auto session = CopySession();
    return session ? session->Send(data, len) : -1;
}

int KTrader::SendHttp(const KHttp& msg) {
    const auto session = CopySession();
    return session ? session->SendHttp(msg) : -1;
}

int KTrader::WaitHttp(KHttp* out, int ms) {
    const auto session = CopySession();
    return session ? session->WaitHttp(out, ms) : -1;
}

bool KTrader::IsTimeout() const {
    // A new reply, or one that the peer takes bit by bit, must not be cut for silence.
    if (HasNewQueue()) {
        m_nLastActivity = KTime::Now();
        return false;
    }
    return KTime::Now() - m_nLastActivity >= ToMs(m_nIdleLimit);
}

/// Whether something waits to be sent that did not wait, or not as much, at the last look.
bool KTrader::HasNewQueue() const {
    KMutexGuard guard(&m_lock);
    const KHttpSession* session = m_link.session.get();
    const std::uint32_t sends = session ? KHttpSessionAccess::Sends(*session) : 0;
    // Nothing can wait that was not handed over since a look which found nothing waiting, and
    // asking the engine would take its locks for each peer at each check.
    if (sends == m_nLookedAtSends && m_nLastQueued == 0) return false;
    m_nLookedAtSends = sends;
    const int queued = session ? KHttpSessionAccess::QueuedBytes(*session) : 0;
    return std::exchange(m_nLastQueued, queued) != queued && queued > 0;
}

const char* KTrader::GetTraderId() const {
    KMutexGuard guard(&m_lock);
    return m_strTraderId.c_str();
}

int KTrader::GetTraderIdInt() const {
    KMutexGuard guard(&m_lock);
    return m_link.id;
}

KTrader::Link KTrader::CopyLink() const {
    KMutexGuard guard(&m_lock);
    return m_link;
}

KRef<KHttpSession> KTrader::CopySession() const {
    KMutexGuard guard(&m_lock);
    return m_link.session;
}

}  // namespace kmr

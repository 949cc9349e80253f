#include <atomic>
#include <typeinfo>

#include <kmr/ESBService.h>

#include "ESB/BusState.h"
#include "ESB/GbkLog.h"
#include "ESB/KTraderAccess.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"ESB\\ESBService"};
constexpr int kEngineThreads = 16;
constexpr int kMaxPort = 65535;

/// Holds its owner, since a service that is registered with another bus than that of its engine can
/// be released while its peers are connected. It handles its own check timer, so that an expiry
/// finds the peer without looking it up.
class AcceptedPeer final : public KTrader {
public:
    AcceptedPeer(KMsgBus* bus, int timeoutSec, ESBService* owner)
        : KTrader(bus, timeoutSec),
          m_pOwner(owner),
          m_bPlainOwner(typeid(*owner) == typeid(ESBService)) {}

    /// Arms the timer that checks the peer every `ms`. Call it inside the timer lock.
    unsigned ArmCheck(BusTimers& timers, unsigned ms) KMR_REQUIRES(timers.Lock()) {
        return m_nCheckTimer = timers.AddInLock(ms, this);
    }

    /// Once the service has forgotten the peer, the next expiry ends the timer.
    void Leave() { m_bLeft = true; }
    bool HasLeft() const { return m_bLeft; }
    /// Whether the checks are the service's own, as a derived one may do them in its OnTimer().
    bool HasPlainOwner() const { return m_bPlainOwner; }

private:
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        return KTraderAccess::ReceiveFinally(*this, session, msg);
    }
    void OnTimeout(unsigned timerId) override;

    KRef<ESBService> m_pOwner;
    const bool m_bPlainOwner;
    unsigned m_nCheckTimer = 0;  // guarded by the timer lock of the bus
    std::atomic<bool> m_bLeft{false};
};

}  // namespace

struct ESBServiceAccess {
    /// What KMsgHandler::OnTimeout() does with an expiry of the service's own timers, but with the
    /// peer at hand when there is no worker to queue it for.
    /// A departed peer's timer ends here, since a derived service's OnTimer() may not end it.
    static void OnCheckTimer(ESBService& service, unsigned timerId, AcceptedPeer& peer) {
        const bool left = peer.HasLeft();
        if (left) service.KillTimer(timerId);
        if (service.GetThreadNum() > 0 || !peer.HasPlainOwner()) {
            static_cast<KTimerHandler&>(service).OnTimeout(timerId);
        } else if (!left) {
            service.CheckPeer(timerId, peer);
        }
    }
};

void AcceptedPeer::OnTimeout(unsigned timerId) {
    if (timerId != m_nCheckTimer) return KTrader::OnTimeout(timerId);
    ESBServiceAccess::OnCheckTimer(*m_pOwner, timerId, *this);
}

KMR_DEFINE_HANDLER(ESBService) {
    map.source = kLog.path;
}

ESBService::ESBService() {
    AddProfiles(new ESBProfiles);
}

ESBService::~ESBService() = default;

int ESBService::OnInitHandler() {
    m_pNetBus = KMsgBusAccess::NetBus(m_pMsgBus);
    m_pServer = std::make_unique<KHttpServer>(m_pNetBus->GetNetEngine());
    // A failure shows when the listener cannot be opened.
    m_pNetBus->StartNetEngine(kEngineThreads);
    return 0;
}

int ESBService::OnBusRunning() {
    const auto* profiles = dynamic_cast<ESBProfiles*>(m_pProfiles.get());
    const KStr portText = profiles ? profiles->m_strPort : KStr();
    const int port = portText.asInt();
    if (port > kMaxPort || m_pServer->AddServer("0.0.0.0", port, this) != 0) {
        KMR_LOG(kLog, KLOG_ERR, "ESB StartTcpServer failed, port[%s]", portText.c_str());
        return -1;
    }
    KMR_LOG(kLog, KLOG_INFO, "ESB HttpServer port[%s]", portText.c_str());
    return 0;
}

int ESBService::OnAntinitHandler() {
    m_pServer->DelAllServer();
    return 0;
}

void ESBService::OnAbandoned() {
    // The listener holds the service, which would keep both alive.
    m_pServer->DelAllServer();
}

int ESBService::OnConnect(const KRef<KHttpSession>& session, const char* ip, int port) {
    const int time = m_nTime;
    const KRef<AcceptedPeer> trader = new AcceptedPeer(m_pNetBus, time, this);
    {
        // An expiry must find the peer recorded and bound, or it could take it for one that left.
        BusTimers& timers = KMsgBusAccess::StateOf(*m_pMsgBus).timers;
        KMutexGuard guard(timers.Lock());
        const int id = static_cast<int>(trader->ArmCheck(timers, time));
        if (m_sesPeers.Add(id, trader) != 0) {
            KMR_LOG_GBK(kLog, KLOG_ERR, "[Client] 新增错误 ip[%s] port[%d] nTimer[%d]", ip, port,
                        id);
            trader->Leave();
            return 0;
        }
        trader->SetTrader(session, ip, port, id, this);
        session->SetHandler(trader);
    }
    KMR_LOG_GBK(kLog, KLOG_INFO, "[Client] 新增 ip[%s] port[%d] TraderId[%s] m_nTime[%d]", ip, port,
                trader->GetTraderId(), time);
    return 0;
}

int ESBService::OnHttp(const KRef<KHttpSession>& /*session*/, const KHttp& /*msg*/) {
    return 0;
}

void ESBService::OnTimer(unsigned timerId) {
    KRef<KTrader> trader;
    if (m_sesPeers.Get(static_cast<int>(timerId), trader) == 0) return CheckPeer(timerId, *trader);
    KillTimer(timerId);
}

void ESBService::CheckPeer(unsigned timerId, KTrader& trader) {
    if (!trader.IsTimeout()) return;
    KMR_LOG_GBK(kLog, KLOG_ERR, "[Client] 超时 TraderId[%s]", trader.GetTraderId());
    trader.Close();
    m_sesPeers.Del(static_cast<int>(timerId));
    KillTimer(timerId);
}

int ESBService::OnClose(const KRef<KHttpSession>& session) {
    const KRef<KTrader> trader = dynamic_cast<KTrader*>(session->GetHandler().get());
    if (!trader) return 0;
    KMR_LOG_GBK(kLog, KLOG_INFO, "[Client] 删除 TraderId[%s]", trader->GetTraderId());
    // Its timer finds it gone at the next expiry. Killing it here would wait for the timer lock.
    // First, so that no check takes the peer for one still in the table.
    if (auto* peer = dynamic_cast<AcceptedPeer*>(trader.get())) peer->Leave();
    m_sesPeers.Del(trader->GetTraderIdInt());
    return 0;
}

}  // namespace kmr

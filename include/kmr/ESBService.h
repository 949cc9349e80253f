#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <kmr/IProfiles.h>
#include <kmr/ISession.h>
#include <kmr/KHttpServer.h>
#include <kmr/KMsgHandler.h>
#include <kmr/KTrader.h>

namespace kmr {

/// Reads ESB.xml from the folder of the host program. What is missing reads as empty, and only the
/// port is used by the library.
///
///     <ESB>
///       <GeneralConfig> <port>8800</port> <log>...</log> </GeneralConfig>
///       <Interconnection> <Item> <ip>10.0.0.7</ip> <port>8800</port> </Item> </Interconnection>
///     </ESB>
class KMR_API ESBProfiles : public IProfiles {
public:
    struct Item {
        KStr ip;
        KStr port;
    };

    KStr m_strPort;
    KStr m_strLog;
    /// Each reading appends the items that have an ip.
    std::vector<Item> m_vecInterconnection;

protected:
    /// Returns 0, or the pugi::xml_parse_status of a file that cannot be loaded.
    int OnRead() override;

private:
    void GeneralConfig(const pugi::xml_node& root);
    void Interconnection(const pugi::xml_node& root);
};

/// The handler that opens the bus to remote peers; register an ESBParser with it. It makes a
/// KTrader for each connection, and closes those that stay idle, as KTrader::IsTimeout() tells.
///
/// KMsgBus::AddHandler() reads ESB.xml, failing without it, and restarts the engine of the
/// process-wide bus with 16 more threads. KMsgBus::InitKernel() listens on the configured port, on
/// all IPv4 addresses and without authentication, and fails when it cannot.
///
/// Each peer is checked by a timer of the bus, whose id names the peer. A derived class that
/// overrides OnTimer() hears of each check in place of the service; the timer of a peer that has
/// left ends at its next expiry, which it still hears of.
class KMR_API ESBService : public KMsgHandler, public KHttpHandler {
    KMR_DECLARE_HANDLER(ESBService);

public:
    ESBService();
    ~ESBService() override;

    /// How long a peer that connects from now on may stay silent, 30 seconds at first. The same
    /// number, in milliseconds, is how often it is checked.
    void SetTimeout(unsigned seconds) { m_nTime = static_cast<int>(seconds); }

private:
    friend struct ESBServiceAccess;

    int OnInitHandler() override;
    int OnAntinitHandler() override;
    int OnBusRunning() override;
    void OnTimer(unsigned timerId) override;
    /// Closes and forgets the peer when it has been idle too long, and ends its timer then.
    void CheckPeer(unsigned timerId, KTrader& trader);
    void OnAbandoned() override;

    int OnConnect(const KRef<KHttpSession>& session, const char* ip, int port) override;
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override;
    int OnClose(const KRef<KHttpSession>& session) override;

    KMsgBus* m_pNetBus = nullptr;  // whose engine and registry the peers use
    std::unique_ptr<KHttpServer> m_pServer;
    ISession<int, KRef<KTrader>> m_sesPeers;  // by the id of the timer that checks the peer
    std::atomic<int> m_nTime{30};
};

}  // namespace kmr

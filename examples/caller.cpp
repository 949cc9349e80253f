// A host that calls Echo on another one, the example host for instance, and keeps trying while that
// one is away. "caller 8800" calls the port 8800 of this machine.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <kmr/kmr.h>

#include "StopRequest.h"

/// Calls Echo on each connection that it opens.
class EchoCaller : public kmr::KTrader {
public:
    explicit EchoCaller(kmr::KMsgBus* bus) : KTrader(bus, 30) {}

    int Call() {
        kmr::KRef<kmr::KHttp> request;
        kmr::ESBProtoHelper::CreateRequestHttp(request, "Echo", "host", "none");
        request->SetHeader("From", "shop");  // the builder leaves it out
        request->SetBody("Hello, bus", -1);
        return SendHttp(*request);
    }

protected:
    int OnReconnect() override { return Call(); }
};

class Caller : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(Caller);

public:
    Caller(const char* ip, int port) : m_strIp(ip), m_nPort(port) {}

private:
    int OnBusRunning() override {
        m_pPeer = new EchoCaller(GetMsgBus());
        // Said before the first call: a peer that is away refuses it at once, and its departure
        // may be told before InitKernel() returns.
        std::printf("caller is ready.\n");
        if (m_pPeer->Connect(m_strIp.c_str(), m_nPort) != 0) return -1;
        // A peer that is down refuses the call, and its "ESBQuit" tries again.
        m_pPeer->Call();
        return 0;
    }

    void OnEcho(kmr::KMsg* msg) {
        if (msg->m_rspHttp) std::printf("%s\n", msg->m_rspHttp->GetBody());
    }

    void OnQuit(kmr::KMsg* msg) {
        if (msg->m_reqHttp || msg->m_rspHttp) return;  // a peer's command of that name
        if (msg->m_strTraderId != m_pPeer->GetTraderId()) return;
        std::printf("The peer is away; trying again in 5 seconds.\n");
        m_pPeer->ReConnect(5);
    }

    kmr::KStr m_strIp;
    int m_nPort;
    kmr::KRef<EchoCaller> m_pPeer;
};

KMR_DEFINE_HANDLER(Caller) {
    map.Request("Echo", &Caller::OnEcho);
    map.Request("ESBQuit", &Caller::OnQuit);
}

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 8800;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    CatchStopSignals();
    kmr::KBaseLib::Init();
    const auto bus = std::make_shared<kmr::KMsgBus>();
    kmr::KMsg::BindKernel(bus.get());
    bus->AddHandler(new kmr::ESBParser);
    bus->AddHandler(new Caller("127.0.0.1", port));
    // Without an ESBService nothing starts the engine, and traders connect from InitKernel() on.
    bus->StartNetEngine(2);
    if (bus->InitKernel() != 0) return 1;
    bus->Start();
    AwaitStopRequest(bus);
    return bus->AntinitKernel() == 0 && kmr::KBaseLib::Uninit() == 0 ? 0 : 1;
}

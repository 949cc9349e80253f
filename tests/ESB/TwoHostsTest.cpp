#include <gmock/gmock.h>

#include <filesystem>

#include "ESB/Bus.h"
#include "support/ChildProcess.h"

namespace kmr::test {
namespace {

namespace fs = std::filesystem;

/// Keeps a connection to another host, and calls Echo each time that it opens one.
class Caller : public KMsgHandler {
    KMR_DECLARE_HANDLER(Caller);

public:
    Caller(KMsgBus* bus, int port) : m_pTrader(new EagerTrader(bus, 0)), m_nPort(port) {}

    Notes echoes;

private:
    struct EagerTrader : KTrader {
        using KTrader::KTrader;

        int OnReconnect() override {
            KRef<KHttp> request;
            ESBProtoHelper::CreateRequestHttp(request, "Echo", "echo_host", "");
            request->SetHeader("From", "test");
            request->SetBody("hello", -1);
            return KMsg::Send(GetTraderId(), request.get());
        }
    };

    int OnBusRunning() override {
        EXPECT_EQ(m_pTrader->Connect(kLoopback, m_nPort), 0);
        return 0;
    }
    void OnQuit(KMsg* /*msg*/) { m_pTrader->ReConnect(1); }
    // A request of that name, too, would come here, should the bus route one.
    void OnEcho(KMsg* msg) { echoes.Add(msg->m_rspHttp ? msg->m_rspHttp->GetBody() : "a request"); }

    const KRef<KTrader> m_pTrader;
    const int m_nPort;
};

KMR_DEFINE_HANDLER(Caller) {
    map.Request("ESBQuit", &Caller::OnQuit);
    map.Request("Echo", &Caller::OnEcho);
}

TEST(TwoHostsChildProcess, ATraderReconnectsWhenItsPeerRestarts) {
    fs::path original = BesideProgram("../examples/echo_host");
    if (!fs::exists(original)) original += ".exe";
    const TempFolder folder;
    const std::string program = folder.Path(original.filename().string());
    fs::copy_file(original, program);

    // The peer is not there yet: this takes the first connection and drops it.
    Peer absent = Peer::Listen(kLoopback, FreePort());
    const int port = absent.Port();
    WriteFile(folder.Path("ESB.xml"), ConfigText(std::to_string(port)));

    BoundBus bus;
    const KRef<Caller> caller = new Caller(&bus, port);
    bus.AddHandler(caller);
    bus.AddHandler(new ESBParser);
    ASSERT_EQ(bus.StartNetEngine(2), 0);
    ASSERT_TRUE(bus.Run());
    absent.Accept().Reset();
    absent.Close();

    for (std::size_t run = 1; run <= 2; ++run) {
        const ChildProcess peer({program, "--status-port", std::to_string(FreePort())});
        ASSERT_THAT(caller->echoes.Await(run), testing::SizeIs(run)) << peer.Output();
    }
    EXPECT_THAT(caller->echoes.Entries(), testing::Each("hello"));
}

}  // namespace
}  // namespace kmr::test

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ESB/Bus.h"
#include "support/AllocationCount.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

namespace kmr::test {

/// Answers Echo with the body of the request, as a host does.
class Echo : public KMsgHandler {
    KMR_DECLARE_HANDLER(Echo);

    void OnEcho(KMsg* msg) {
        const KHttp& request = *msg->m_reqHttp;
        KRef<KHttp> reply;
        ESBProtoHelper::CreateResponseHttp(reply, msg->m_reqHttp.get(), 0, "OK");
        reply->AppendBody(request.GetBody(), request.GetBodyLen());
        KMsg::Send(msg->m_strTraderId.c_str(), reply.get());
    }
};

KMR_DEFINE_HANDLER(Echo) {
    map.Request("Echo", &Echo::OnEcho);
}

namespace {

constexpr char kEndOfHeader[] = "\r\n\r\n";

std::string RequestWith(const std::string& body) {
    return "POST /Echo HTTP/1.1\r\nAction: Request\r\nCmd: Echo\r\nCSeq: 7\r\nDispatch: d\r\n"
           "From: f\r\nTo: t\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class EsbAllocation : public testing::Test {
protected:
    EsbAllocation() {
        WriteFile(m_config, ConfigText(std::to_string(m_port)));
        EXPECT_EQ(m_bus.AddHandler(new ESBService), 0);
        m_bus.AddHandler(new ESBParser);
        m_bus.AddHandler(new Echo);
    }
    ~EsbAllocation() override { std::filesystem::remove(m_config); }

    /// Whether the peer's request with `body` came back whole.
    static bool IsEchoed(const Peer& peer, const std::string& request, const std::string& body) {
        return peer.Send(request) && !peer.ReceiveThrough(kEndOfHeader).empty() &&
               peer.Receive(body.size()) == body;
    }

    /// What the library's threads allocate, on average, for each of `count` requests of the peer
    /// with `body`.
    static double AllocationsPerRequest(const Peer& peer, int count, const std::string& body) {
        const std::string request = RequestWith(body);
        const std::size_t all = AllocationCountOfAllThreads();
        const std::size_t mine = AllocationCount();
        for (int i = 0; i < count; ++i) {
            if (!IsEchoed(peer, request, body))
                ADD_FAILURE() << "request " << i << " was not echoed";
        }
        const std::size_t others =
            (AllocationCountOfAllThreads() - all) - (AllocationCount() - mine);
        return static_cast<double>(others) / count;
    }

    const std::string m_config = BesideProgram("ESB.xml");
    const int m_port = FreePort();
    BoundBus m_bus;
};

TEST_F(EsbAllocation, ARequestOfAKeptConnectionTakesNoMemoryOnItsRoad) {
    ASSERT_TRUE(m_bus.Run());
    const Peer peer = Peer::Connect(m_port);
    constexpr int kMeasured = 100;
    // Each engine thread fills its pools the first time that it serves, and the system picks the
    // thread, so a run may meet one that has not served yet. The reply's body fits in the storage
    // of an earlier reply, so it needs nothing either.
    for (const std::size_t size : {128, 4 << 10}) {
        const std::string body(size, 'x');
        double fewest = AllocationsPerRequest(peer, kMeasured, body);
        EXPECT_TRUE(Eventually([&] {
            fewest = std::min(fewest, AllocationsPerRequest(peer, kMeasured, body));
            return fewest == 0;
        })) << fewest
            << " allocations per request with a body of " << size << " bytes";
    }
}

}  // namespace
}  // namespace kmr::test

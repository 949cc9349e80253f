#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "net/SocketTest.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::Optional;

class Tcp : public SocketTest {};
KMR_ON_BOTH_BACKENDS(Tcp);

TEST_P(Tcp, ServesAConnectionFromAcceptToClose) {
    m_seen->onData = [&](unsigned sid, std::string_view data) { EXPECT_EQ(Send(sid, data), 0); };
    auto [peer, sid] = Connect();
    const Recorder::Call connect = m_seen->connects.Entries().at(0);
    EXPECT_EQ(connect.ip, kLoopback);
    EXPECT_EQ(connect.port, peer.Port());

    for (const std::string_view message : {"one", "and another"}) {
        ASSERT_TRUE(peer.Send(message));
        EXPECT_EQ(peer.Receive(message.size()), message);
    }
    const Recorder::Call chunk = m_seen->chunks.Entries().at(0);
    EXPECT_EQ(chunk.sid, sid);
    EXPECT_EQ(chunk.ip, OnSelect() ? "" : "null");
    EXPECT_EQ(chunk.port, OnSelect() ? -1 : 0);

    peer.Close();
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
}

TEST_P(Tcp, SendsWhatWasQueuedWhileConnecting) {
    const Peer server = Peer::Listen();
    const std::string bytes = Pattern(kFlood);
    const unsigned sid = Create();
    ASSERT_EQ(m_engine.StartTcpClient(sid, kLoopback, server.Port(), 60'000), 0);
    SendAll(sid, bytes);
    EXPECT_EQ(Send(sid, "end"), 0);

    const Peer peer = server.Accept();
    EXPECT_TRUE(peer.Receive(bytes.size() + 3) == bytes + "end");
    EXPECT_TRUE(Eventually([&] { return Queued(sid) == 0; }));
    ASSERT_TRUE(peer.Send(bytes));
    EXPECT_TRUE(m_seen->AwaitBytes(bytes.size()) == bytes);
    EXPECT_EQ(m_seen->connects.Size(), 0U);
}

TEST_P(Tcp, KnowsBothEndsOfAcceptedAndOutgoingConnections) {
    for (const std::string ip : {kLoopback, "::1"}) {
        if (!Peer::Listen(ip.c_str()).IsOpen()) GTEST_SKIP() << "no loopback address " << ip;
        const int port = Listen(ip.c_str());
        const std::size_t earlier = m_seen->connects.Size();
        const unsigned client = Create();
        ASSERT_EQ(m_engine.StartTcpClient(client, ip.c_str(), port, 60'000), 0);
        const Recorder::Call accepted = m_seen->connects.Await(earlier + 1).at(earlier);
        EXPECT_EQ(accepted.ip, ip);

        const auto ends = [&](unsigned sid) {
            char local[46] = "";
            char peer[46] = "";
            int localPort = 0;
            int peerPort = 0;
            const int result = m_engine.GetSockAddr(sid, local, &localPort, peer, &peerPort);
            return std::tuple(result, std::string(local), localPort, std::string(peer), peerPort);
        };
        EXPECT_EQ(ends(accepted.sid), std::tuple(0, ip, port, ip, accepted.port));
        EXPECT_TRUE(
            Eventually([&] { return ends(client) == std::tuple(0, ip, accepted.port, ip, port); }));
        EXPECT_EQ(ends(m_listener), std::tuple(-1, ip, port, "", 0));
    }
}

TEST_P(Tcp, ReportsARefusedConnectByOnCloseAlone) {
    const unsigned sid = Create();
    ASSERT_EQ(m_engine.StartTcpClient(sid, kLoopback, FreePort(), 600'000), 0);
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
    EXPECT_EQ(m_seen->chunks.Size() + m_seen->connects.Size(), 0U);
}

TEST_P(Tcp, CompletesALargeSendMadeInsideOnConnect) {
    const std::string bytes = Pattern(kFlood);
    m_seen->onConnect = [&](unsigned sid) {
        SendAll(sid, bytes);
        m_gate.Pass();
        return true;
    };
    EXPECT_TRUE(Connect().peer.Receive(bytes.size()) == bytes);
    m_gate.Open();
    m_engine.StopEngine();
}

TEST_P(Tcp, TellsOnlyAHandlerThatWasGivenAboutTheCloseOfAnAcceptedSocket) {
    m_seen->onConnect = [&](unsigned sid) {
        const bool refuse = m_seen->connects.Size() == 1;
        if (!refuse) m_engine.CloseSocket(sid);
        return !refuse;
    };
    EXPECT_THAT(Connect().peer.ReceiveUntilClosed(), Optional(std::string()));
    const auto [peer, closed] = Connect();
    EXPECT_THAT(peer.ReceiveUntilClosed(), Optional(std::string()));
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(closed));
}

TEST_P(Tcp, ClosesAtOnceInsideOnDataButReportsItAfterwards) {
    m_seen->onData = [&](unsigned sid, std::string_view) {
        // On select another runner reads ahead meanwhile, and the close drops that.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(m_engine.CloseSocket(sid), 0);
        EXPECT_EQ(m_engine.CloseSocket(sid), 0);
        EXPECT_EQ(Send(sid, "late"), -1);
        m_gate.Pass();
    };
    const auto [peer, sid] = Connect();
    ASSERT_TRUE(peer.Send(Pattern(40'000)));
    EXPECT_THAT(peer.ReceiveUntilClosed(), Optional(std::string()));
    EXPECT_EQ(m_seen->closes.Size(), 0U);

    m_gate.Open();
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
    EXPECT_EQ(m_seen->chunks.Size(), 1U);
    EXPECT_EQ(m_engine.CloseSocket(sid), -1);
}

TEST_P(Tcp, DeliversAllThatPrecedesThePeersCloseWhileOtherSocketsGoOn) {
    m_seen->onData = [&](unsigned sid, std::string_view data) {
        if (data == "first") m_gate.Pass();
        if (data == "other") m_engine.CloseSocket(sid);
    };
    const auto [peer, sid] = Connect();
    ASSERT_TRUE(peer.Send("first"));
    ASSERT_EQ(m_seen->AwaitBytes(5), "first");
    const std::string rest = Pattern(20'000);
    ASSERT_TRUE(peer.Send(rest));
    peer.ShutDownSending();

    const auto [other, otherSid] = Connect();
    ASSERT_TRUE(other.Send("other"));
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(otherSid));

    m_gate.Open();
    EXPECT_THAT(m_seen->closes.Await(2), ElementsAre(otherSid, sid));
    EXPECT_TRUE(m_seen->AwaitBytes(0) == "firstother" + rest);
}

TEST_P(Tcp, GivesAPeerThatHasEndedItsSideEverythingQueuedThenCloses) {
    const std::string reply = Pattern(kFlood);
    m_seen->onData = [&](unsigned sid, std::string_view) { SendAll(sid, reply); };
    const auto [peer, sid] = Connect(0x8000);
    ASSERT_TRUE(peer.Send("?"));
    peer.ShutDownSending();

    const std::string got = peer.ReceiveUntilClosed().value_or("");
    EXPECT_TRUE(got == reply) << got.size() << " bytes";
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
}

TEST_P(Tcp, FinishesRepliesUnderWayWhenStoppedButNotForLong) {
    const std::string reply = Pattern(kFlood);
    m_seen->onData = [&](unsigned sid, std::string_view) { SendAll(sid, reply); };
    std::vector<Connection> connections;
    for (int i = 0; i < 4; ++i) {
        connections.push_back(Connect(0x8000));
        ASSERT_TRUE(connections.back().peer.Send("?"));
    }
    ASSERT_TRUE(Eventually([&] {
        return std::all_of(connections.begin(), connections.end(),
                           [&](const Connection& each) { return Queued(each.sid) > 0; });
    }));

    // The last one never reads.
    std::vector<std::future<std::string>> replies;
    for (std::size_t i = 0; i + 1 < connections.size(); ++i) {
        replies.push_back(std::async(std::launch::async, [&peer = connections[i].peer] {
            return peer.ReceiveUntilClosed().value_or("");
        }));
    }
    const Stopwatch stopping;
    m_engine.StopEngine();
    // The second of grace for the replies, and room for an emulator that may keep the stop waiting
    // for an operation that it has lost.
    EXPECT_LT(stopping.Elapsed(), PatienceFactor() * 2s);
    for (auto& each : replies) {
        const std::string got = each.get();
        EXPECT_TRUE(got == reply) << got.size() << " bytes";
    }
}

TEST_P(Tcp, LetsACallbackUnderWayWhenStoppedSendItsReply) {
    const std::string reply = Pattern(kFlood);
    m_seen->onData = [&](unsigned sid, std::string_view) {
        m_gate.Pass();
        SendAll(sid, reply);
    };
    const auto [peer, sid] = Connect(0x8000);
    ASSERT_TRUE(peer.Send("?"));
    ASSERT_TRUE(m_gate.AwaitArrivals(1));

    const int port = PortOf(m_listener);
    auto stopping = std::async(std::launch::async, [&] { return m_engine.StopEngine(); });
    // The listener closes as the stop begins.
    ASSERT_TRUE(Eventually([&] { return !Peer::Connect(port).IsOpen(); }));
    m_gate.Open();
    const std::string got = peer.ReceiveUntilClosed().value_or("");
    EXPECT_TRUE(got == reply) << got.size() << " bytes";
    EXPECT_EQ(stopping.get(), 0);
}

TEST_P(Tcp, SeesACloseThatArrivesTogetherWithData) {
    HoldOnConnect();
    const auto [peer, sid] = Connect();
    ASSERT_TRUE(peer.Send("all there is"));
    peer.ShutDownSending();
    m_gate.Open();
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
    EXPECT_EQ(m_seen->AwaitBytes(0), "all there is");
}

TEST_P(Tcp, HoldsAFastPeerBackBehindASlowHandlerAndLosesNothing) {
    m_seen->onData = [&](unsigned, std::string_view) { m_gate.Pass(); };
    const Connection connection = Connect();
    ASSERT_EQ(m_engine.SetRecvBufSize(connection.sid, 0x10000), 0);
    const std::string bytes = Pattern(2 * kFlood);
    auto sent = std::async(std::launch::async, [&] { return connection.peer.Send(bytes); });
    EXPECT_EQ(sent.wait_for(500ms), std::future_status::timeout);

    m_gate.Open();
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(m_seen->AwaitBytes(bytes.size()) == bytes);
}

TEST_P(Tcp, AnnouncesConnectionsThatArriveDuringOnConnectInOrder) {
    HoldOnConnect();
    std::vector<Peer> peers;
    peers.push_back(Connect().peer);
    for (int i = 0; i < 5; ++i) peers.push_back(Peer::Connect(PortOf(m_listener)));
    EXPECT_FALSE(Eventually([&] { return m_seen->connects.Size() > 1; }, 100ms));

    m_gate.Open();
    const auto connects = m_seen->connects.Await(peers.size());
    ASSERT_EQ(connects.size(), peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(connects[i].port, peers[i].Port());
}

TEST_P(Tcp, LetsManyConnectionsWaitForAHostThatIsBusy) {
    // The only thread stays in OnConnect, so the system's backlog alone holds the others. Each
    // connect waits for the last, or the system would answer a burst before its queue is full.
    ASSERT_EQ(m_engine.StartEngine(GetParam(), 0, 1), 0);
    HoldOnConnect();
    const int port = Listen();
    constexpr std::size_t kWaiting = 100;
    std::vector<Peer> peers;
    while (peers.size() < kWaiting && (peers.empty() || peers.back().IsOpen()))
        peers.push_back(Peer::Connect(port));
    m_gate.Open();
    ASSERT_TRUE(peers.back().IsOpen()) << "connection " << peers.size() << " failed";
    EXPECT_EQ(m_seen->connects.Await(kWaiting).size(), kWaiting);
}

TEST_P(Tcp, RefusesASendBeyondTheLimitAndKeepsTheStreamWhole) {
    const auto [peer, sid] = Connect(4096);
    const std::string piece = Pattern(50'000);
    std::string sent;
    int result = 0;
    while ((result = Send(sid, piece)) == 0 && sent.size() < 4 * kFlood) sent += piece;
    EXPECT_EQ(result, OnSelect() ? -1 : KNE_ERR_SEND_OVERFLOW);
    EXPECT_LE(Queued(sid), 0x40000);

    EXPECT_TRUE(peer.Receive(sent.size()) == sent);
    EXPECT_TRUE(Eventually([&, id = sid] { return Queued(id) == 0; }));
    EXPECT_EQ(Send(sid, "next"), 0);
    EXPECT_EQ(peer.Receive(4), "next");
}

TEST_P(Tcp, NeverLeavesATornStreamOpen) {
    const auto [peer, sid] = Connect(4096);
    const std::string bytes = Pattern(kFlood);
    const int result = Send(sid, bytes);
    if (!OnSelect()) {
        EXPECT_EQ(result, KNE_ERR_SEND_OVERFLOW);
        EXPECT_EQ(Send(sid, "nothing left"), 0);
        EXPECT_EQ(peer.Receive(12), "nothing left");
        return;
    }
    if (result == 0) GTEST_SKIP() << "this system takes a send of any size whole";
    EXPECT_EQ(result, -1);
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
}

TEST_P(Tcp, DropsWhatIsQueuedWhenEitherEndCloses) {
    const std::string bytes = Pattern(kFlood);
    auto [peer, sid] = Connect(4096);
    auto [resetting, resetSid] = Connect(4096);
    for (const unsigned each : {sid, resetSid, sid, resetSid}) SendAll(each, bytes);
    EXPECT_EQ(m_engine.SetSendBufSize(sid, 1000), -1) << "below what waits";

    resetting.Reset();
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(resetSid));
    EXPECT_EQ(m_engine.CloseSocket(sid), 0);
    EXPECT_LT(peer.ReceiveUntilClosed().value().size(), 2 * kFlood);
}

TEST_P(Tcp, RefusesABusyPortAndTakesOneJustFreed) {
    const int port = Listen();
    const unsigned second = Create();
    EXPECT_EQ(m_engine.StartTcpServer(second, kLoopback, port), -10048);

    // Closing first leaves our end in TIME_WAIT.
    auto [peer, sid] = Connect();
    m_engine.CloseSocket(sid);
    ASSERT_TRUE(peer.ReceiveUntilClosed());
    peer.Close();
    m_engine.CloseSocket(m_listener);
    // Wine's server lets go of a socket a moment after the call.
    EXPECT_TRUE(Eventually([&] { return m_engine.StartTcpServer(second, kLoopback, port) == 0; }));
}

TEST_P(Tcp, ServesEveryOtherConnectionWhileAHandlerIsSlow) {
    // Enough threads for the connections to be spread over several groups of them.
    ASSERT_EQ(m_engine.StartEngine(GetParam(), 0, 8), 0);
    m_seen->onData = [&](unsigned sid, std::string_view data) {
        if (data == "slow") m_gate.Pass();
        EXPECT_EQ(Send(sid, data), 0);
    };
    std::vector<Connection> connections;
    connections.reserve(8);
    for (int i = 0; i < 8; ++i) connections.push_back(Connect());

    ASSERT_TRUE(connections[0].peer.Send("slow"));
    ASSERT_TRUE(Eventually([&] { return m_seen->chunks.Size() == 1; }));
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 1; i < connections.size(); ++i)
            ASSERT_TRUE(connections[i].peer.Send("ping"));
        for (std::size_t i = 1; i < connections.size(); ++i)
            EXPECT_EQ(connections[i].peer.Receive(4), "ping") << "connection " << i;
    }
    m_gate.Open();
    EXPECT_EQ(connections[0].peer.Receive(4), "slow");
}

TEST_P(Tcp, ServesNewConnectionsWithTheOneWorkerThatIsNotHeld) {
    constexpr int kThreads = 8;
    ASSERT_EQ(m_engine.StartEngine(GetParam(), 0, kThreads), 0);
    m_seen->onData = [&](unsigned sid, std::string_view data) {
        if (data == "slow") m_gate.Pass();
        EXPECT_EQ(Send(sid, data), 0);
    };
    // Consecutive ids, which covers every way of spreading sockets over groups of workers.
    std::vector<Connection> connections;
    connections.reserve(2 * kThreads);
    for (int i = 0; i < kThreads - 1; ++i) {
        connections.push_back(Connect());
        ASSERT_TRUE(connections.back().peer.Send("slow"));
    }
    ASSERT_TRUE(m_gate.AwaitArrivals(kThreads - 1));

    for (int i = 0; i < kThreads; ++i) {
        connections.push_back(Connect());
        ASSERT_TRUE(connections.back().peer.Send("ping"));
        EXPECT_EQ(connections.back().peer.Receive(4), "ping") << "connection " << i;
    }
    m_gate.Open();
    for (int i = 0; i < kThreads - 1; ++i) EXPECT_EQ(connections[i].peer.Receive(4), "slow");
}

TEST_P(Tcp, AcceptsAgainOnceAnIdIsFree) {
    ASSERT_EQ(m_engine.StartEngine(GetParam(), 1, 2), 0);
    const auto [first, firstSid] = Connect();
    Peer second = Peer::Connect(PortOf(m_listener));
    if (OnSelect()) {
        EXPECT_TRUE(second.ReceiveUntilClosed());
    } else {
        EXPECT_FALSE(Eventually([&] { return m_seen->connects.Size() > 1; }, 150ms));
    }

    m_engine.CloseSocket(firstSid);
    if (OnSelect()) {
        // The id returns to the pool after OnClose(), and nothing tells when.
        EXPECT_TRUE(Eventually([&] {
            second = Peer::Connect(PortOf(m_listener));
            return Eventually([&] { return m_seen->connects.Size() > 1; }, 100ms);
        }));
    }
    EXPECT_EQ(m_seen->connects.Await(2).size(), 2U);
}

TEST_P(Tcp, GivesAReusedIdNoCompletionOfItsLastSocket) {
    ASSERT_EQ(m_engine.StartEngine(GetParam(), 8, 1), 0);
    m_seen->onData = [&](unsigned, std::string_view) { m_gate.Pass(); };
    const auto [holder, holderSid] = Connect();
    const auto [old, oldSid] = Connect();
    ASSERT_TRUE(holder.Send("hold"));
    ASSERT_TRUE(m_gate.AwaitArrivals(1));

    // The engine's one thread is held, so what the old socket started stays in the engine.
    ASSERT_TRUE(old.Send("old"));
    m_engine.CloseSocket(oldSid);
    unsigned sid = KNE_INVALID_SID;
    for (const Stopwatch churn; sid != oldSid && churn.Elapsed() < kPatience;) {
        if (sid != KNE_INVALID_SID) m_engine.CloseSocket(sid);
        sid = Create();
    }
    ASSERT_EQ(sid, oldSid);

    m_gate.Open();
    EXPECT_FALSE(Eventually(
        [&] {
            const auto closes = m_seen->closes.Entries();
            const auto chunks = m_seen->chunks.Entries();
            return std::count(closes.begin(), closes.end(), sid) > 1 ||
                   std::any_of(chunks.begin(), chunks.end(),
                               [&](const Recorder::Call& chunk) { return chunk.sid == sid; });
        },
        200ms));
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks what callers of an engine can rely on, with each test run on both backends: result codes,
 * size limits, the order of ids, and what a stop or restart does to open sockets. The fixture
 * supplies the engine and a handler, m_seen, that records the callbacks and can run a test's own
 * code inside them. Callbacks come on threads of the engine, so tests wait for their records with
 * Await or Eventually. After a stop or restart has returned, the records are read without waiting,
 * since every close must have been reported by then.
 */
#include <thread>

#include "net/SocketTest.h"
#include "support/DeathTest.h"
#include "support/LogCapture.h"

namespace kmr::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

class Engine : public SocketTest {
protected:
    /// The result of every operation that takes an id, in the order of their declarations.
    std::vector<int> TryEverything(unsigned sid) {
        // One buffer and one number take both addresses, since only the result code matters here.
        char ip[46];
        int number = 0;
        // A braced list is evaluated from left to right, so CloseSocket comes first. With an id in
        // use, the other calls would meet a closed socket.
        return {m_engine.CloseSocket(sid),
                m_engine.StartTcpServer(sid, kLoopback, 0),
                m_engine.StartTcpClient(sid, kLoopback, 9, 1000),
                m_engine.StartUDP(sid, kLoopback, 0),
                m_engine.GetSockAddr(sid, ip, &number, ip, &number),
                m_engine.SetSendBufSize(sid, 1),
                m_engine.GetSendBufSize(sid, &number, &number),
                m_engine.SetRecvBufSize(sid, 1),
                Send(sid, "x"),
                m_engine.SendTo(sid, "x", 1, kLoopback, 9)};
    }
};
KMR_ON_BOTH_BACKENDS(Engine);

TEST_P(Engine, RefusesEverythingWhileStopped) {
    int err = 0;
    // A null handler gets the code for a missing engine although the engine is running, as the
    // Create below shows by succeeding.
    EXPECT_EQ(m_engine.CreateSocket(nullptr, &err), KNE_INVALID_SID);
    EXPECT_EQ(err, KNE_ERR_NO_ENGINE);

    const unsigned sid = Create();
    // An unknown engine type is refused only after the running engine has been stopped: the socket
    // is closed and later calls find no engine.
    EXPECT_EQ(m_engine.StartEngine(static_cast<NetEngineType>(4)), -1);
    EXPECT_THAT(m_seen->closes.Entries(), ElementsAre(sid));
    EXPECT_THAT(TryEverything(sid), Each(KNE_ERR_NO_ENGINE));
    EXPECT_EQ(Create(), KNE_INVALID_SID);
    EXPECT_EQ(m_engine.StopEngine(), 0);
}

TEST_P(Engine, AnswersAnUnknownIdWithItsBackendsCodes) {
    constexpr int kBad = KNE_ERR_BAD_SID;
    // The port backend answers a connect on an unknown id with KNE_ERR_NO_ENGINE even while it
    // runs, so that code alone does not prove that the engine has stopped.
    const int connect = OnSelect() ? -1 : KNE_ERR_NO_ENGINE;
    const int send = OnSelect() ? -1 : kBad;
    for (const unsigned sid : {7U, 4096U, KNE_INVALID_SID}) {
        EXPECT_THAT(TryEverything(sid),
                    ElementsAre(-1, -1, connect, -1, kBad, kBad, kBad, kBad, send, send));
    }
}

TEST_P(Engine, RefusesWhatASocketsStateOrAnAddressRulesOut) {
    const LogCapture log;
    const int connect = OnSelect() ? -1 : KNE_ERR_NO_ENGINE;
    const unsigned sid = Create();
    EXPECT_EQ(m_engine.StartTcpServer(sid, kBadHost, 0), -1);
    EXPECT_EQ(m_engine.StartTcpClient(sid, kBadHost, 9, 1000), connect);
    EXPECT_EQ(m_engine.StartUDP(sid, nullptr, 0), -1);
    EXPECT_EQ(Send(sid, "x"), -1);
    EXPECT_THAT(log.Text(), HasSubstr(OnSelect() ? "wrong state 1" : "sid 0 wrong state 1"));

    // The refused starts above left the socket as it was, so it can still become a listener. Once
    // it listens, every further start is refused.
    ASSERT_EQ(m_engine.StartTcpServer(sid, kLoopback, 0), 0);
    EXPECT_EQ(m_engine.StartTcpServer(sid, kLoopback, 0), -1);
    EXPECT_EQ(m_engine.StartTcpClient(sid, kLoopback, 9, 1000), connect);
    EXPECT_EQ(m_engine.StartUDP(sid, kLoopback, 0), -1);

    const auto [peer, connected] = Connect();
    EXPECT_EQ(m_engine.SendTo(connected, "x", 1, kLoopback, 9), -1);
    EXPECT_EQ(m_engine.Send(connected, "x", -1), -1);
    EXPECT_EQ(m_engine.Send(connected, "x", 0), 0);
}

TEST_P(Engine, ChecksTheRangesOfBufferSizes) {
    const unsigned sid = Create();
    int queued = -1;
    int limit = 0;
    EXPECT_EQ(m_engine.GetSendBufSize(sid, &queued, &limit), 0);
    EXPECT_EQ(std::pair(queued, limit), std::pair(0, 0x40000));
    EXPECT_EQ(m_engine.GetSendBufSize(sid, nullptr, &limit), -1);

    // Zero is refused for both sizes. The largest accepted size is 0x20000 for receiving and
    // 0x7D000000 for sending, and one more is refused in each case.
    for (const auto& [size, send, receive] : {std::tuple(0, -1, -1),
                                              {1, 0, 0},
                                              {0x20000, 0, 0},
                                              {0x20001, 0, -1},
                                              {0x7D000000, 0, -1},
                                              {0x7D000001, -1, -1}}) {
        EXPECT_EQ(m_engine.SetSendBufSize(sid, size), send) << size;
        EXPECT_EQ(m_engine.SetRecvBufSize(sid, size), receive) << size;
    }
    // The refused 0x7D000001 left the limit at the last accepted size.
    m_engine.GetSendBufSize(sid, &queued, &limit);
    EXPECT_EQ(std::pair(queued, limit), std::pair(0, 0x7D000000));
}

TEST_P(Engine, HasOneIdMoreThanAskedForAndReusesThemLast) {
    // The bound is inclusive: ids 0 to 2048 make 2049 sockets.
    for (unsigned expected = 0; expected <= 2048; ++expected) ASSERT_EQ(Create(), expected);
    int err = 0;
    EXPECT_EQ(m_engine.CreateSocket(m_seen, &err), KNE_INVALID_SID);
    EXPECT_EQ(err, KNE_ERR_NO_FREE_SID);

    m_engine.CloseSocket(5);
    unsigned next = KNE_INVALID_SID;
    // The place of a closed socket may become free only after CloseSocket has returned, so
    // creation is retried. The failed tries use up no ids: the next one is 2049, not the 5 just
    // closed.
    EXPECT_TRUE(Eventually([&] { return (next = Create()) != KNE_INVALID_SID; }));
    EXPECT_EQ(next, 2049U);
}

TEST_P(Engine, CallsOnCloseOnItsOwnThreadWhenTheIdIsAlreadyGone) {
    m_seen->onClose = [&, host = std::this_thread::get_id()](unsigned sid) {
        EXPECT_NE(std::this_thread::get_id(), host);
        EXPECT_EQ(m_engine.CloseSocket(sid), -1);
        // Only the first close creates and closes another socket, which shows that a callback may
        // do so and ends the chain at ids 0 and 1.
        if (sid == 0) m_engine.CloseSocket(Create());
    };
    m_engine.CloseSocket(Create());
    EXPECT_THAT(m_seen->closes.Await(2), ElementsAre(0, 1));
}

TEST_P(Engine, RestartClosesEverySocketAndLetsGoOfItsHandler) {
    const auto [peer, sending] = Connect(4096);
    SendAll(sending, Pattern(kFlood));
    const unsigned udp = Create();
    ASSERT_EQ(m_engine.StartUDP(udp, kLoopback, 0), 0);
    const unsigned idle = Create();

    ASSERT_EQ(m_engine.StartEngine(GetParam()), 0);
    EXPECT_THAT(m_seen->closes.Entries(), UnorderedElementsAre(m_listener, sending, udp, idle));
    // Only the test's own reference is left, so the engine holds none for any of the four sockets.
    EXPECT_EQ(m_seen->GetRefCount(), 1);
    EXPECT_TRUE(peer.ReceiveUntilClosed());
    EXPECT_EQ(Create(), 0U);
}

TEST_P(Engine, StopWaitsForARunningCallbackAndAdoptsNoNewConnection) {
    m_seen->onConnect = [&](unsigned sid) {
        // The engine refusing calls shows that the stop has begun. During the next 50 ms no close
        // may be reported, because this callback is still running.
        EXPECT_TRUE(
            Eventually([&] { return m_engine.SetSendBufSize(sid, 1) == KNE_ERR_NO_ENGINE; }));
        EXPECT_FALSE(Eventually([&] { return m_seen->closes.Size() > 0; }, 50ms));
        return true;
    };
    const auto [peer, sid] = Connect();
    EXPECT_EQ(m_engine.StopEngine(), 0);
    EXPECT_THAT(m_seen->closes.Entries(), UnorderedElementsAre(m_listener, sid));
}

// Its stop would wait for the thread that runs the callback.
TEST_P(Engine, StopsDebugBuildsWhenOneOfItsCallbacksStopsIt) {
    KMR_SKIP_WITHOUT_CHECKS();
    const FreshDeathTests fresh;
    m_seen->onData = [&](unsigned, std::string_view) { m_engine.StopEngine(); };
    // All of this runs inside the statement that must die. The wait at its end gives the
    // callback's thread time to reach the failing check before the statement returns.
    const auto deliver = [&] {
        const Connection connection = Connect();
        connection.peer.Send("x");
        m_seen->closes.Await(1);
    };
    EXPECT_DEATH(deliver(), "check failed: !RunsCallback");
}

}  // namespace
}  // namespace kmr::test

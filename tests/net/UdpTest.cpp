#include "net/SocketTest.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::Field;

class Udp : public SocketTest {};
KMR_ON_BOTH_BACKENDS(Udp);

TEST_P(Udp, ExchangesDatagramsWithTheirSenders) {
    for (const char* ip : {kLoopback, "::1"}) {
        const Peer home = Peer::Udp(ip);
        const Peer other = Peer::Udp(ip);
        if (!home.IsOpen()) GTEST_SKIP() << "no loopback address " << ip;
        const unsigned sid = Create();
        ASSERT_EQ(m_engine.StartUDP(sid, ip, 0, ip, home.Port()), 0);

        EXPECT_EQ(Send(sid, "home"), OnSelect() ? 0 : 4);
        EXPECT_EQ(home.ReceiveSome(), "home");
        EXPECT_EQ(m_engine.SendTo(sid, "other", 5, ip, other.Port()), 5);
        EXPECT_EQ(other.ReceiveSome(), "other");

        const std::size_t earlier = m_seen->chunks.Size();
        ASSERT_TRUE(other.SendTo("reply", PortOf(sid), ip));
        const Recorder::Call got = m_seen->chunks.Await(earlier + 1).at(earlier);
        EXPECT_EQ(std::tuple(got.sid, got.data, got.ip, got.port),
                  std::tuple(sid, "reply", ip, other.Port()));
    }
}

TEST_P(Udp, FailsToSendWithoutADestination) {
    for (const char* remote : {static_cast<const char*>(nullptr), "", kBadHost}) {
        const unsigned sid = Create();
        ASSERT_EQ(m_engine.StartUDP(sid, kLoopback, 0, remote, 9), 0);
        EXPECT_EQ(Send(sid, "x"), -1);
        EXPECT_EQ(m_engine.SendTo(sid, "x", 1, kBadHost, 9), -1);
    }
}

TEST_P(Udp, OutlivesEmptyOverlongAndUndeliverableDatagrams) {
    const unsigned sid = Create();
    ASSERT_EQ(m_engine.StartUDP(sid, kLoopback, 0), 0);
    const int deadPort = Peer::Udp().Port();
    EXPECT_EQ(m_engine.SendTo(sid, "x", 1, kLoopback, deadPort), 1);

    const Peer peer = Peer::Udp();
    const std::size_t room = OnSelect() ? 1500 : 16384;
    for (const std::size_t size : {std::size_t{0}, room + 1, room})
        ASSERT_TRUE(peer.SendTo(Pattern(size), PortOf(sid)));
    EXPECT_EQ(m_seen->chunks.Await(1).at(0).data.size(), room);

    ASSERT_EQ(m_engine.SetRecvBufSize(sid, 30'000), 0);
    for (const std::size_t size : {30'001, 30'000})
        ASSERT_TRUE(peer.SendTo(Pattern(size), PortOf(sid)));
    EXPECT_TRUE(m_seen->chunks.Await(2).at(1).data == Pattern(30'000));
    EXPECT_EQ(m_seen->closes.Size(), 0U);
}

TEST_P(Udp, KeepsDatagramsThatArriveDuringOnDataApartAndInOrder) {
    m_seen->onData = [&](unsigned, std::string_view) { m_gate.Pass(); };
    const unsigned sid = Create();
    ASSERT_EQ(m_engine.StartUDP(sid, kLoopback, 0), 0);
    const Peer peers[] = {Peer::Udp(), Peer::Udp(), Peer::Udp()};
    for (const Peer& peer : peers) ASSERT_TRUE(peer.SendTo("x", PortOf(sid)));
    EXPECT_FALSE(Eventually([&] { return m_seen->chunks.Size() > 1; }, 100ms));

    m_gate.Open();
    const auto from = [](const Peer& peer) { return Field(&Recorder::Call::port, peer.Port()); };
    EXPECT_THAT(m_seen->chunks.Await(3),
                ElementsAre(from(peers[0]), from(peers[1]), from(peers[2])));
}

}  // namespace
}  // namespace kmr::test

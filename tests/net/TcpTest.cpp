#include "net/SocketTest.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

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
    const std::string bytes = Pattern(6 << 20);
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

}  // namespace
}  // namespace kmr::test

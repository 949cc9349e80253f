// The closes that the engine decides on by itself. These tests move its clock instead of waiting.

#include <climits>

#include <kmr/KStatusServer.h>

#include "net/KNetEngineAccess.h"
#include "net/SocketTest.h"
#include "platform/Clock.h"
#include "support/Gate.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

/// A host's status handler that answers once the test lets it.
class SlowAnswer : public KHttpHandler {
public:
    // The body is the four bytes "late", which is what Content-Length counts, and the test
    // compares the whole reply byte for byte.
    static constexpr char kReply[] =
        "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\nContent-Type: a/b\r\n"
        "Server: KStatusServer/1.2\r\n\r\nlate";

    explicit SlowAnswer(Gate& gate) : m_gate(gate) {}

    int OnConnect(const KRef<KHttpSession>& /*session*/, const char* /*ip*/,
                  int /*port*/) override {
        return 0;
    }
    // The calling thread stays in Pass() until the test opens the gate, so the request remains
    // unanswered while the clock is moved.
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        m_gate.Pass();
        return KStatusServer::ReplyHttp(session, msg, 200, "a/b", "late", -1);
    }
    int OnClose(const KRef<KHttpSession>& /*session*/) override { return 0; }

private:
    Gate& m_gate;
};

class Closing : public SocketTest {
protected:
    // The clock starts 20,000 ms short of the unsigned wrap, so a first step of 50,000 ms already
    // crosses it and deadlines must be compared across zero.
    Closing() { platform::g_tickOffset = 0U - platform::SystemTick() - 20'000; }  // near the wrap
    // The offset is global, so it must go back to zero or later tests would run on a shifted
    // clock.
    ~Closing() override { platform::g_tickOffset = 0; }

    /// Moves the clock, and returns the sockets closed so far once the engine has noticed.
    std::vector<unsigned> ClosedAfter(int ms) {
        platform::g_tickOffset += ms;
        // The backend thread fires timers before it releases ids, so two rounds flush both.
        const KRef<Recorder> marker = new Recorder;
        // The marker reports to a recorder of its own, which keeps these extra closes out of the
        // list that the tests compare.
        for (std::size_t round = 1; round <= 2; ++round) {
            m_engine.CloseSocket(m_engine.CreateSocket(marker));
            EXPECT_EQ(marker->closes.Await(round).size(), round);
        }
        // The list is cumulative: it holds the closes since the test began, not just those of this
        // step.
        return m_seen->closes.Entries();
    }

    unsigned StartClient(int port, int timeoutMs) {
        const unsigned sid = Create();
        EXPECT_EQ(m_engine.StartTcpClient(sid, kLoopback, port, timeoutMs), 0);
        return sid;
    }

    int CloseWhenSent(unsigned sid) { return KNetEngineAccess::CloseWhenSent(m_engine, sid); }

    static constexpr int kPeriod = KNetEngineAccess::kPatienceMs;
};
KMR_ON_BOTH_BACKENDS(Closing);

TEST_P(Closing, TimesOutConnectsByDeadlineAndSparesCompletedOnes) {
    const Peer server = Peer::Listen(kLoopback, 0, 0);
    const unsigned connected = StartClient(server.Port(), 30'000);
    // Once this byte has left the queue the connect is known to be complete, so the clients
    // started below cannot take its place.
    ASSERT_EQ(Send(connected, "x"), 0);
    ASSERT_TRUE(Eventually([&] { return Queued(connected) == 0; }));

    // The backlog is full now.
    const unsigned never = StartClient(server.Port(), INT_MAX);
    // Started before the two with shorter timeouts, so the expected order below can only come from
    // the deadlines. The two equal ones are expected in the order they were started.
    const unsigned late = StartClient(server.Port(), 200'000);
    const unsigned early = StartClient(server.Port(), 100'000);
    const unsigned alike = StartClient(server.Port(), 100'000);
    // The connected client's 30,000 ms have passed by now, yet it must not be among the closes.
    EXPECT_THAT(ClosedAfter(50'000), IsEmpty());
    EXPECT_THAT(ClosedAfter(50'000), ElementsAre(early, alike));
    EXPECT_THAT(ClosedAfter(100'000), ElementsAre(early, alike, late));

    // A timeout of -1 ends the connect without any move of the clock, hence the plain Await.
    const unsigned atOnce = StartClient(server.Port(), -1);
    EXPECT_THAT(m_seen->closes.Await(4), ElementsAre(early, alike, late, atOnce));
    EXPECT_EQ(Send(never, "still queues"), 0);
}

TEST_P(Closing, AWholeSendTakesAllItsPiecesOrNone) {
    const auto [peer, sid] = Connect();
    ASSERT_EQ(m_engine.SetSendBufSize(sid, 8), 0);
    // The pieces are counted together: 4 + 5 = 9 bytes exceed the limit of 8, while the 4 + 4
    // below just fit.
    EXPECT_EQ(KNetEngineAccess::SendWhole(m_engine, sid, {"head", "body!"}), KNE_ERR_SEND_OVERFLOW);
    EXPECT_EQ(KNetEngineAccess::SendWhole(m_engine, KNE_INVALID_SID, {"head"}), KNE_ERR_BAD_SID);
    EXPECT_EQ(KNetEngineAccess::SendWhole(m_engine, sid, {"head", "body"}), 0);
    // Had the refused send left its first piece behind, an extra "head" would arrive here first.
    EXPECT_EQ(peer.Receive(8), "headbody");
}

TEST_P(Closing, AWholeSendKeepsItsPiecesInOrderWhateverTheirSize) {
    const auto [peer, sid] = Connect();
    // Short pieces go to the system together and longer ones one after the other.
    for (const std::size_t size : {1, 2047, 2048, 2049, 70'000}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        const std::string_view all(bytes);
        // Size 1 gives pieces of 0, 0 and 1 bytes, so empty ones are covered too; 2048 gives 682,
        // 1024 and 342.
        const std::size_t head = size / 3;
        const std::size_t body = size / 2;
        EXPECT_EQ(KNetEngineAccess::SendWhole(
                      m_engine, sid,
                      {all.substr(0, head), all.substr(head, body), all.substr(head + body)}),
                  0);
        EXPECT_EQ(peer.Receive(size), bytes);
    }
    // One system call takes the first few pieces at most, short or long, and the rest waits.
    const std::string tail = Pattern(3000);
    for (const std::string_view first : {std::string_view("a"), std::string_view(tail)}) {
        // The init-capture is needed because C++17 lambdas cannot capture a structured binding by
        // name.
        ASSERT_TRUE(Eventually([this, sid = sid] { return Queued(sid) == 0; }));
        EXPECT_EQ(KNetEngineAccess::SendWhole(m_engine, sid, {first, "b", "", "c", tail}), 0);
        EXPECT_EQ(peer.Receive(first.size() + 2 + tail.size()), std::string(first) + "bc" + tail);
    }
}

TEST_P(Closing, WhenSentGetsEverythingToThePeerWhateverThePeerDoes) {
    const std::string reply = Pattern(kFlood);
    // The close is requested while the reply may still be queued; from then on further sends are
    // refused, so nothing can follow the reply.
    m_seen->onData = [&](unsigned sid, std::string_view) {
        SendAll(sid, reply);
        EXPECT_EQ(CloseWhenSent(sid), 0);
        EXPECT_EQ(Send(sid, "more"), -1);
    };
    std::size_t served = 0;
    for (const auto& [halfCloses, chatters] :
         {std::pair(false, false), {true, false}, {false, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "half-closes " << halfCloses << ", chatters " << chatters);
        auto [peer, sid] = Connect(0x8000);
        ASSERT_TRUE(peer.Send("?"));
        if (halfCloses) peer.ShutDownSending();

        std::string got;
        // A chattering peer sends something after every piece it reads, so input keeps arriving at
        // a connection that is closing.
        for (std::string piece; !(piece = peer.ReceiveSome()).empty(); got += piece)
            ASSERT_TRUE(!chatters || peer.Send("unread"));
        EXPECT_TRUE(got == reply) << got.size() << " bytes";
        EXPECT_THAT(peer.ReceiveUntilClosed(), Optional(std::string()));

        peer.Close();
        // Closes accumulate over the three rounds, so this round's is the entry at index `served`.
        EXPECT_EQ(m_seen->closes.Await(served + 1).at(served), sid);
        // One chunk per connection: the "?" alone was delivered, and none of the "unread" input.
        EXPECT_EQ(m_seen->chunks.Size(), ++served);
    }
    // The callback refers to `reply`, a local that dies before the fixture does, so the engine has
    // to stop first.
    m_engine.StopEngine();
}

TEST_P(Closing, WhenSentWaitsForASlowReaderButNotForOneThatStopsOrStays) {
    const auto [reader, readerSid] = Connect(0x8000);
    const auto [stayer, stayerSid] = Connect();
    // Four floods are queued and the loop below reads three, so some of the reply is still unread
    // when the reader stops.
    SendAll(readerSid, Pattern(4 * kFlood));
    EXPECT_EQ(CloseWhenSent(readerSid), 0);
    EXPECT_EQ(CloseWhenSent(stayerSid), 0);
    EXPECT_EQ(CloseWhenSent(m_listener), -1);
    EXPECT_THAT(stayer.ReceiveUntilClosed(), Optional(std::string()));
    // The stayer has been sent everything but never closes its own end, so it is dropped after
    // this shorter wait, while the reader is kept.
    EXPECT_THAT(ClosedAfter(KNetEngineAccess::kPeerEndMs), ElementsAre(stayerSid));

    for (int period = 0; period < 3; ++period) {
        ASSERT_EQ(reader.Receive(kFlood).size(), kFlood);
        EXPECT_THAT(ClosedAfter(kPeriod), ElementsAre(stayerSid));
    }
    // Each attempt moves the clock by another period, so the reader's close may take more than
    // one.
    EXPECT_TRUE(Eventually([&] { return ClosedAfter(kPeriod).size() == 2; }));
}

TEST_P(Closing, EndsAStatusConnectionThatStaysIdleButNotOneInUse) {
    const KRef<KStatusServer> server = new KStatusServer(&m_engine);
    const int port = FreePort();
    ASSERT_EQ(server->Start(kLoopback, port), 0);
    const auto ask = [](const Peer& peer) {
        return peer.Send("GET /libkmr HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n") &&
               !peer.ReceiveThrough("]\n").empty();
    };
    const Peer idle = Peer::Connect(port);
    const Peer busy = Peer::Connect(port);
    ASSERT_TRUE(ask(idle));
    // The busy connection asks anew before each step, so it is never idle for more than one
    // period, whereas the idle one sits through all three.
    for (int period = 0; period < 3; ++period) {
        ASSERT_TRUE(ask(busy));
        ClosedAfter(kPeriod);
    }
    EXPECT_THAT(idle.ReceiveUntilClosed(), Optional(std::string()));
    EXPECT_TRUE(ask(busy));

    // A request that takes long to answer keeps its connection in use.
    Gate gate;
    ASSERT_EQ(server->AddResHdl("/slow", new SlowAnswer(gate), "t"), 0);
    ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n"));
    // The request must be in the handler before the clock moves, or the connection would still
    // count as idle.
    ASSERT_TRUE(gate.AwaitArrivals(1));
    for (int period = 0; period < 3; ++period) ClosedAfter(kPeriod);
    gate.Open();
    EXPECT_EQ(busy.ReceiveThrough("late"), SlowAnswer::kReply);
    // Its idle time begins once the answer is given.
    ClosedAfter(kPeriod);
    // Four periods have passed since the request but only one since the answer, so the connection
    // must still serve.
    EXPECT_TRUE(ask(busy));
    // The handler holds a reference to `gate`, so the server stops before that goes out of scope.
    server->Stop();
}

}  // namespace
}  // namespace kmr::test

/*
 * Drives a trader over real connections on the local machine, with a listener of the test as the
 * peer. What the peer sends is parsed and reaches the probe through the bus as a message; the end
 * of a connection arrives as a "quit". The other way, KMsg::Send finds an open connection by its
 * id, made of address, port and a number. Network and bus work on other threads, so tests wait for
 * a journal entry, a count of references or bytes at the peer before they go on.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <climits>
#include <thread>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class CountingTrader : public KTrader {
public:
    using KTrader::KTrader;

    std::atomic<int> reconnections{0};

private:
    int OnReconnect() override { return ++reconnections; }
};

class Trader : public testing::Test {
protected:
    void SetUp() override {
        // Must come before Run, as a running bus refuses new handlers. The probe is registered
        // earlier still, while the fixture is constructed.
        m_bus.AddHandler(new ESBParser);
        ASSERT_EQ(m_bus.StartNetEngine(2), 0);
        ASSERT_TRUE(m_bus.Run());
    }

    /// Connects `trader` and gives the other end.
    Peer Connect(const KRef<KTrader>& trader) const {
        EXPECT_EQ(trader->Connect(kLoopback, m_listener.Port()), 0);
        // Takes the connection that has waited longest, so the result belongs to `trader` only if
        // no other attempt is pending.
        return m_listener.Accept();
    }

    void ExpectIdReaches(const Peer& peer) const {
        // Goes by the id and not by the trader, so it also shows to which connection the id leads.
        EXPECT_EQ(KMsg::Send(m_id.c_str(), "ping", 4), 0);
        EXPECT_EQ(peer.Receive(4), "ping");
    }

    // The order of these members matters: the id needs the listener's port, and probe and trader
    // need the bus. On destruction the trader goes before the bus that it points to.
    const Peer m_listener = Peer::Listen();
    const std::string m_id = "127.0.0.1:" + std::to_string(m_listener.Port()) + ":0";
    Notes m_notes;
    BoundBus m_bus;
    const KRef<Probe> m_probe = m_bus.AddProbe(m_notes);
    const KRef<CountingTrader> m_trader = new CountingTrader(&m_bus, 600);
};

TEST_F(Trader, CarriesMessagesBothWaysUntilItCloses) {
    const LogCapture log;
    EXPECT_EQ(m_trader->Send("x", 1), -1);
    const Peer peer = Connect(m_trader);
    EXPECT_EQ(m_trader->GetTraderId(), m_id);
    ExpectIdReaches(peer);

    KRef<KMsg> kept;
    m_probe->onWork = [&](KMsg* msg) { kept = msg; };
    peer.Send(
        "HTTP/1.1 200 OK\r\nCmd: Work\r\nCSeq: 1\r\nAction: a\r\nFrom: f\r\nDispatch: d\r\n"
        "Content-Length: 4\r\n\r\nbody");
    // Ends only the peer's sending side. The trader takes that as the end of the connection, and
    // the "quit" must come after the message that was sent before it.
    peer.ShutDownSending();
    ASSERT_THAT(m_notes.Await(2), ElementsAre("p:work " + m_id, "p:quit " + m_id));
    // The text began with a status line, so the message holds a response and no request.
    EXPECT_FALSE(kept->m_reqHttp);
    EXPECT_STREQ(kept->m_rspHttp->GetBody(), "body");

    EXPECT_EQ(KMsg::Send(m_id.c_str(), "x", 1), -1);
    EXPECT_THAT(log.Text(),
                HasSubstr(Gbk("[Send] 内核未启动 或者 szTraderId[" + m_id + "]不存在")));
    // Only the fixture still holds the trader. Polled, because the session lets go of it on
    // another thread.
    EXPECT_TRUE(Eventually([&] { return m_trader->GetRefCount() == 1; }));
}

/// Reads the command of each message that it hands to `trader`, after the trader has had it.
class Front : public KHttpHandler {
public:
    explicit Front(KRef<KTrader> trader) : m_pTrader(std::move(trader)) {}

    Journal<std::string> commands;

private:
    int OnConnect(const KRef<KHttpSession>& /*session*/, const char* /*ip*/,
                  int /*port*/) override {
        return 0;
    }
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        // Calls through the interface, where OnHttp is public; being virtual, it still runs the
        // trader's version.
        static_cast<KHttpHandler&>(*m_pTrader).OnHttp(session, msg);
        // Read after the trader has passed the message on. If the handlers shared this object, the
        // header could already say "Changed".
        commands.Add(msg.GetHeader("Cmd"));
        return 0;
    }
    int OnClose(const KRef<KHttpSession>& /*session*/) override { return 0; }

    const KRef<KTrader> m_pTrader;
};

/// Does the same as the trader that it is.
class ReadingTrader : public KTrader {
public:
    using KTrader::KTrader;

    Journal<std::string> commands;

private:
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        KTrader::OnHttp(session, msg);
        commands.Add(msg.GetHeader("Cmd"));
        return 0;
    }
};

TEST_F(Trader, CodeAroundItsOnHttpReadsTheMessageAsItArrivedWhateverTheHandlersDo) {
    // Alters the message that the bus delivers, the very change that must not show in `msg` of the
    // two classes above.
    m_probe->onWork = [](KMsg* msg) { msg->m_reqHttp->SetHeader("Cmd", "Changed"); };

    const KRef<ReadingTrader> derived = new ReadingTrader(&m_bus, 600);
    Connect(derived).Send(RequestText("Work"));
    EXPECT_THAT(derived->commands.Await(1), ElementsAre("Work"));

    const KRef<Front> front = new Front(new KTrader(&m_bus, 600));
    // Connects with `front` as the handler, so the engine calls it first and the trader gets only
    // what `front` hands on.
    const KRef<KHttpSession> session =
        KHttpClient(m_bus.GetNetEngine()).Connect(kLoopback, m_listener.Port(), front);
    ASSERT_TRUE(session);
    m_listener.Accept().Send(RequestText("Work"));
    EXPECT_THAT(front->commands.Await(1), ElementsAre("Work"));
    session->Close();
}

TEST_F(Trader, DoesNotSendAMalformedMessageBack) {
    const LogCapture log;
    const Peer peer = Connect(m_trader);
    peer.Send("POST x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi" + RequestText("Work"));
    m_notes.Await(1);
    // The next four bytes at the peer must be "ping". Had the malformed text been sent back, it
    // would come first. The "Work" that followed it also shows that the connection stayed in use.
    ExpectIdReaches(peer);
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("[Client] 解析失败 TraderId[" + m_id +
                                          "] header[POST x HTTP/1.1\r\nContent-Length: 2\r\n\r\n] "
                                          "body[hi]")));
}

TEST_F(Trader, ThatCalledAPeerAnnouncesItsEndSoonAfterAMessageItCannotRead) {
    const Peer peer = Connect(m_trader);
    peer.Send("\r\n\r\n");
    // The connection is closed without a single byte in answer.
    EXPECT_EQ(peer.ReceiveUntilClosed(), "");
    // Well within the patience that a peer still reading gets, 30 s, while this one stays open.
    EXPECT_TRUE(Eventually([&] { return m_notes.Size() > 0; }, PatienceFactor() * 10s));
    EXPECT_THAT(m_notes.Entries(), ElementsAre("p:quit " + m_id));
    EXPECT_EQ(m_trader->Send("x", 1), -1);
}

TEST_F(Trader, QueuesAsMuchForAPeerThatItCalledAsForOneThatCalledIt) {
    const Peer peer = Connect(m_trader);
    // Far more than the engine queues for a connection of its own accord.
    const std::string large = Pattern(8 << 20);
    // 8 << 20 is 8388608 bytes, all accepted before the peer has read anything.
    ASSERT_EQ(m_trader->Send(large.data(), static_cast<int>(large.size())), 0);
    // Compared inside EXPECT_TRUE, so that a difference does not print both texts.
    EXPECT_TRUE(peer.Receive(large.size()) == large);
}

TEST_F(Trader, ReplacesAnOpenConnectionWithoutAnnouncingItsEnd) {
    const Peer earlier = Connect(m_trader);
    const int holders = m_trader->GetRefCount();
    const Peer current = Connect(m_trader);
    EXPECT_EQ(earlier.ReceiveUntilClosed(), "");
    // The earlier session holds the trader until its close has been handled.
    ASSERT_TRUE(Eventually([&] { return m_trader->GetRefCount() == holders; }));
    // The earlier close has been handled by now, so a "quit" for it would already be queued ahead
    // of this message and be the first entry.
    NewMsg("Plain", "after")->Request(false);
    EXPECT_THAT(m_notes.Await(1), ElementsAre("p:work after"));
    ExpectIdReaches(current);
}

TEST_F(Trader, ReconnectingOnEachDepartureKeepsOneConnectionOpen) {
    // As a host does that follows its peer.
    m_probe->onQuit = [&](KMsg* msg) {
        // A departure carries neither a request nor a response, and the id tells whose connection
        // has ended.
        if (!msg->m_reqHttp && !msg->m_rspHttp && msg->m_strTraderId == m_trader->GetTraderId()) {
            m_trader->ReConnect(0);
        }
    };
    Peer current = Connect(m_trader);
    constexpr int kCycles = 20;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // Replaces the open connection, which must not announce itself. The close by the peer
        // further down does, and the handler then reconnects by itself.
        m_trader->ReConnect(0);
        Peer next = m_listener.Accept();
        ASSERT_EQ(current.ReceiveUntilClosed(), "") << "replaced in cycle " << cycle;
        next.Close();
        current = m_listener.Accept();
        ASSERT_TRUE(current.IsOpen()) << "not followed in cycle " << cycle;
    }
    // Once the last attempt is bound, which may come after the peer has accepted it.
    ASSERT_TRUE(Eventually([&] { return m_trader->reconnections == 2 * kCycles; }));
    ExpectIdReaches(current);
    EXPECT_EQ(m_notes.Size(), static_cast<std::size_t>(kCycles));
    // Before the trader goes, since a departure would call it.
    EXPECT_EQ(m_bus.AntinitKernel(), 0);
}

TEST_F(Trader, AnnouncesAReconnectionThatCannotStart) {
    EXPECT_EQ(m_trader->Connect("not an address", 1), -1);
    // Linux refuses the empty address at once; Windows tries it, and the attempt closes later.
    m_trader->ReConnect(0);
    // Only the start is compared, because there was no connection whose id the test could know.
    EXPECT_THAT(m_notes.Await(1), ElementsAre(StartsWith("p:quit")));
}

TEST_F(Trader, ACloseActsOnlyOnWhatIsItsOwn) {
    const Peer current = Connect(m_trader);
    const KRef<KTrader> twin = new KTrader(&m_bus, 600);
    const Peer twinPeer = Connect(twin);
    // The twin called the same address and port, so it has the same id. The connection that had
    // the id first keeps it, and closing the twin must not take it away.
    ExpectIdReaches(current);

    twin->Close();
    EXPECT_EQ(m_notes.Await(1).size(), 1u);
    ExpectIdReaches(current);

    const Peer elsewhere = Peer::Listen();
    EXPECT_EQ(m_trader->Connect(kLoopback, elsewhere.Port()), 0);
    // A connection to another port gives the trader another id, and the old one must stop working.
    EXPECT_EQ(KMsg::Send(m_id.c_str(), "x", 1), -1) << "the old id would reach the wrong peer";
}

TEST_F(Trader, ReconnectsOnceHoweverOftenItIsAsked) {
    Connect(m_trader).Close();
    m_notes.Await(1);
    const char* id = m_trader->GetTraderId();

    // With the bus stopped, both requests are made before either can be carried out, and together
    // they must lead to one reconnection.
    m_bus.Stop();
    m_trader->ReConnect(0);
    m_trader->ReConnect(0);
    m_bus.Start();
    const Peer peer = m_listener.Accept();
    ASSERT_TRUE(Eventually([&] { return m_trader->reconnections > 0; }));
    ExpectIdReaches(peer);
    // Compares the two pointers, not the characters: a caller may still hold the earlier one after
    // a reconnection.
    EXPECT_EQ(m_trader->GetTraderId(), id) << "the text must not move";

    m_bus.Stop();
    // Counted after the stop, when the bus can no longer carry out a second request.
    EXPECT_EQ(m_trader->reconnections, 1);
    EXPECT_EQ(KMsg::Send(id, "x", 1), -1) << "the bus does not run";
}

TEST_F(Trader, MayBeUsedFromOtherThreadsWhileItReconnectsAndTheBusShutsDown) {
    Connect(m_trader);
    std::atomic<bool> done{false};
    // Four threads, one for each use, overlap in any order. Results are ignored, since each use
    // may find the connection closed or replaced by another.
    const std::function<void()> uses[] = {
        [&] { m_trader->ReConnect(0); },
        [&] { KMsg::Send(m_id.c_str(), "x", 1); },
        [&] { m_trader->Close(); },
        [&] { m_trader->Connect(kLoopback, m_listener.Port()); },
    };
    std::vector<std::thread> users;
    for (const auto& use : uses) {
        users.emplace_back([&] {
            for (; !done; std::this_thread::sleep_for(1ms)) use();
        });
    }
    EXPECT_TRUE(Eventually([&] { return m_trader->reconnections >= 10; }));
    EXPECT_EQ(m_bus.AntinitKernel(), 0);
    // Set only after the shutdown, so the threads go on calling a bus that has already been shut
    // down.
    done = true;
    for (std::thread& user : users) user.join();
    EXPECT_EQ(m_trader->Connect(kLoopback, m_listener.Port()), -1);
}

TEST_F(Trader, IsIdleOnceItsLimitHasPassed) {
    Connect(m_trader);
    EXPECT_FALSE(m_trader->IsTimeout());
    // With a limit of 0, any time at all since the last activity is enough. LLONG_MAX must count
    // as far ahead and not overflow into a limit already passed.
    m_trader->SetTimeout(0);
    EXPECT_TRUE(m_trader->IsTimeout());
    m_trader->SetTimeout(LLONG_MAX);
    EXPECT_FALSE(m_trader->IsTimeout());
}

}  // namespace
}  // namespace kmr::test

/*
 * Drives single KHttpSession objects over real sockets, with a Peer that sends and reads raw bytes
 * at the other end. The fixture joins the two either way round: one helper makes the session a
 * client, the other has a server accept it. With a handler, messages reach it as they arrive, and
 * an HttpRecorder logs them in order along with parse errors and the close. Without one they queue
 * up for WaitHttp(). The tests cover malformed input, limits on queues and sends, large bodies,
 * several threads, and connections that end early.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kmr/KHttpClient.h>
#include <kmr/KHttpServer.h>

#include "http/HttpRecorder.h"
#include "support/EngineTest.h"
#include "support/Peer.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

const int kPatienceMs = static_cast<int>(kPatience.count());
/// Well within the patience that a peer still reading a reply gets, 30 s.
const std::chrono::milliseconds kPeerEndBound = PatienceFactor() * 10s;
const std::string kFirst = "GET /1 V\r\n\r\n";
const std::string kSecond = "PUT /2 V\r\nContent-Length: 2\r\n\r\nhi";

KHttp Post(const std::string& body) {
    KHttp msg;
    msg.SetRequestLine("POST", "/", "HTTP/1.1");
    msg.SetBody(body.data(), static_cast<int>(body.size()));
    return msg;
}

/// A message of exactly `size` bytes on the wire.
KHttp OfWireSize(std::size_t size) {
    // The probe's header is as long as the final one only if `size` minus that header keeps the
    // number of digits. For a size of 1000 it would not: the length of the body has three digits,
    // and the message comes out one byte short.
    KHttp probe = Post("");
    // The body's length has as many digits as `size`.
    probe.SetHeader("Content-Length", std::to_string(size).c_str());
    return Post(Pattern(size - probe.OutputHeader().length()));
}

/// The text of the next message, or what WaitHttp() returned instead.
std::string Wait(KHttpSession& session, int ms = kPatienceMs) {
    KHttp msg;
    const int result = session.WaitHttp(&msg, ms);
    return result == 1 ? WireText(msg) : std::to_string(result);
}

class HttpSession : public EngineTest {
protected:
    /// Connects m_session to m_peer.
    void Connect(const KRef<KHttpHandler>& handler = nullptr) {
        // The listener is local and goes away at the end, while the accepted connection lives on
        // in m_peer.
        const Peer listener = Peer::Listen();
        m_session = KHttpClient(&m_engine).Connect(kLoopback, listener.Port(), handler);
        ASSERT_TRUE(m_session);
        m_peer = listener.Accept();
    }

    /// Connects m_peer to a new server.
    void Serve(const KRef<KHttpHandler>& handler) {
        const int port = FreePort();
        ASSERT_EQ(KHttpServer(&m_engine).AddServer(kLoopback, port, handler), 0);
        m_peer = Peer::Connect(port);
    }

    KRef<KHttpSession> m_session;
    Peer m_peer;
};

TEST_P(HttpSession, AfterAMalformedMessageTheRepliesBeforeItLeaveWholeAndNothingElse) {
    // Far more than the system takes at once.
    const KHttp large = Post(Pattern(20 << 20));
    // The first request is answered with 20 MiB, which can still be on their way when the
    // malformed message is read. The reply to the second must wait behind them, and the last
    // request must get no answer.
    const KRef<HttpRecorder> recorder =
        new HttpRecorder([&large](KHttpSession& session, const KHttp& msg) {
            // A parse error reaches the handler as well, as a message that is no request, and must
            // get no reply.
            if (msg.IsRequest()) session.SendHttp(msg.GetBodyLen() > 0 ? msg : large);
        });
    Serve(recorder);
    m_peer.Send(kFirst + kSecond + "GET / V\r\nno colon\r\n\r\n" + kFirst);
    EXPECT_TRUE(m_peer.ReceiveUntilClosed() == WireText(large) + kSecond);
    m_peer.Close();
    EXPECT_THAT(recorder->events.Await(4), ElementsAre(kFirst, kSecond, kParseError, "close"));
}

TEST_P(HttpSession, AfterAMalformedMessageAPeerThatKeepsItsSideOpenIsLetGoWithinSeconds) {
    const KRef<HttpRecorder> recorder =
        new HttpRecorder([](KHttpSession& session, const KHttp& msg) {
            if (msg.IsRequest()) session.SendHttp(msg);
        });
    Serve(recorder);
    m_peer.Send(kFirst + "\r\n\r\n");
    EXPECT_EQ(m_peer.ReceiveUntilClosed(), kFirst);
    // Dropped unread, it would turn the close into a reset.
    m_peer.Send(kFirst);
    EXPECT_TRUE(Eventually([&] { return recorder->events.Size() == 3; }, kPeerEndBound));
    EXPECT_THAT(recorder->events.Entries(), ElementsAre(kFirst, kParseError, "close"));
}

TEST_P(HttpSession, AMessageThatNamesATransferCodingOrHasABlankBeforeAColonIsNotFramed) {
    for (const std::string& smuggled : kSmuggledRequests) {
        SCOPED_TRACE(smuggled);
        const KRef<HttpRecorder> recorder =
            new HttpRecorder([](KHttpSession& session, const KHttp& msg) {
                if (msg.IsRequest()) session.SendHttp(msg);
            });
        Serve(recorder);
        // If the session framed the first message by some length of its own, the rest could pass
        // as a second request. Neither may reach the handler, and no reply may go out.
        m_peer.Send(smuggled + "GET /hidden HTTP/1.1\r\n\r\n");
        EXPECT_EQ(m_peer.ReceiveUntilClosed(), "");
        m_peer.Close();
        EXPECT_THAT(recorder->events.Await(2), ElementsAre(kParseError, "close"));
    }
}

TEST_P(HttpSession, AHandlerThatClosesStillGetsWhatHasArrivedButCannotReply) {
    const KRef<HttpRecorder> recorder =
        new HttpRecorder([](KHttpSession& session, const KHttp& msg) {
            session.Close();
            // Both requests arrive in one send, so the second reaches the handler after the close.
            // Its reply is refused in the same way.
            EXPECT_EQ(session.SendHttp(msg), -1);
        });
    Serve(recorder);
    m_peer.Send(kFirst + kSecond);
    EXPECT_THAT(recorder->events.Await(3), ElementsAre(kFirst, kSecond, "close"));
    EXPECT_EQ(m_peer.ReceiveUntilClosed(), "");
}

TEST_P(HttpSession, WaitingHandsOutTheQueueBeforeItReportsTheClose) {
    Connect();
    // A wait that runs out gives 0, while 1 stands for a message and -1 for the end.
    EXPECT_EQ(Wait(*m_session, 10), "0");
    m_peer.Send(kFirst + kSecond + "\r\n\r\n");
    ASSERT_EQ(m_peer.ReceiveUntilClosed(), "");
    // The malformed message has ended the connection, so sending is refused although messages are
    // still queued.
    EXPECT_EQ(m_session->Send("x", 1), -1);
    for (const std::string& expected : {kFirst, kSecond, std::string(kParseError)}) {
        EXPECT_EQ(Wait(*m_session, 0), expected);
    }
    EXPECT_EQ(Wait(*m_session), "-1");
}

TEST_P(HttpSession, AServerThatSendsMoreThanTheClientTakesIsCutOffAtTheBound) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string largest = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMaxBody) +
                                "\r\n\r\n" + std::string(kMaxBody, 'x');
    // Either fills the queue, the one by the number of messages and the other by their bodies.
    const std::vector<std::string> fills[] = {std::vector<std::string>(256, interim), {largest}};
    for (const std::vector<std::string>& fill : fills) {
        Connect();
        std::string text;
        for (const std::string& reply : fill) text += reply;
        // What the host takes leaves room for as much again.
        ASSERT_TRUE(m_peer.Send(text));
        // Each message taken frees its place in the queue. Without this loop the next batch would
        // go past the bound at once.
        for (const std::string& reply : fill) ASSERT_TRUE(Wait(*m_session) == reply);

        // The batch fills the queue once more and the two interim replies go beyond it. The
        // session then keeps what fitted, reports the excess like a malformed message and closes.
        m_peer.Send(text.append(interim).append(interim));
        EXPECT_EQ(m_peer.ReceiveUntilClosed(), "");
        for (const std::string& reply : fill) ASSERT_TRUE(Wait(*m_session, 0) == reply);
        EXPECT_EQ(Wait(*m_session, 0), kParseError);
        EXPECT_EQ(Wait(*m_session), "-1");
    }
}

TEST_P(HttpSession, AWaitWithoutLimitEndsWithAMessageAHandlerOrTheClose) {
    // Of these four events only the first yields a message. Setting a handler ends the wait, as
    // messages go to the handler from then on.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[this] { m_peer.Send(kFirst); }, kFirst},
        {[this] { m_session->SetHandler(new HttpRecorder); }, "-1"},
        {[this] { m_session->Close(); }, "-1"},
        {[this] { m_peer.Close(); }, "-1"},
    };
    for (const auto& [event, expected] : cases) {
        Connect();
        auto waited = std::async(std::launch::async, [this] { return Wait(*m_session, -1); });
        // Still waiting after 10 ms, so it is the event that ends the wait and not an early
        // return.
        EXPECT_EQ(waited.wait_for(10ms), std::future_status::timeout);
        event();
        EXPECT_EQ(waited.get(), expected);
    }
}

TEST_P(HttpSession, MessagesOfSeveralThreadsDoNotInterleave) {
    constexpr int kEach = 10;
    const KRef<HttpRecorder> recorder = new HttpRecorder;
    Serve(recorder);
    m_session = recorder->accepted.Await(1).at(0);

    // Large enough to take two sends each.
    const KHttp msg = Post(Pattern(70'000));
    const auto send = [&] {
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(m_session->SendHttp(msg), 0);
    };
    std::thread other(send);
    send();
    other.join();
    const std::string text = WireText(msg);
    // All 20 messages are alike, so their order does not matter, but a piece of one inside another
    // would show.
    for (int i = 0; i < 2 * kEach; ++i) ASSERT_TRUE(m_peer.Receive(text.size()) == text) << i;
}

TEST_P(HttpSession, AMessageThatDoesNotFitIsRefusedWholeAndAShorterOneMayFollow) {
    const KHttp shorter = Post("no room");
    // The smaller goes in one piece, the larger in two.
    for (const std::size_t bodySize : {64 << 10, 200 << 10}) {
        Connect();
        const KHttp msg = Post(Pattern(bodySize));
        // The peer reads nothing yet, so the send queue fills until a message is refused.
        std::string accepted;
        while (m_session->SendHttp(msg) == 0) accepted += WireText(msg);
        ASSERT_TRUE(m_peer.Receive(accepted.size()) == accepted) << bodySize;
        EXPECT_EQ(m_session->SendHttp(shorter), 0) << bodySize;
        // The peer gets the accepted messages and then the shorter one, with no byte of the
        // refused one between them.
        EXPECT_EQ(m_peer.Receive(WireText(shorter).size()), WireText(shorter)) << bodySize;
    }
}

TEST_P(HttpSession, BothEndsQueueAsMuchAsTheSendLimitAndAReplyWithTheLargestBodyTheyTakeIn) {
    const KHttp exact = OfWireSize(kSendLimit);
    const KHttp over = OfWireSize(kSendLimit + 1);
    const KRef<HttpRecorder> recorder = new HttpRecorder(Echo);
    Serve(recorder);
    const KRef<KHttpSession> accepted = recorder->accepted.Await(1).at(0);
    // Connect() assigns m_peer anew, so the peer of the accepted session moves out first.
    const Peer dialler = std::move(m_peer);
    Connect();
    const std::pair<KHttpSession*, const Peer*> ends[] = {{accepted.get(), &dialler},
                                                          {m_session.get(), &m_peer}};
    for (const auto& [session, peer] : ends) {
        // The refused message must leave nothing queued, or the exact one after it would not fit.
        EXPECT_EQ(session->SendHttp(over), -1);
        ASSERT_EQ(session->SendHttp(exact), 0);
        EXPECT_TRUE(peer->Receive(kSendLimit) == WireText(exact));
    }

    const KHttp largest = Post(Pattern(kMaxBody));
    const std::string text = WireText(largest);
    ASSERT_TRUE(dialler.Send(text));
    EXPECT_TRUE(dialler.Receive(text.size()) == text);
    ASSERT_EQ(m_session->SendHttp(largest), 0);
    EXPECT_TRUE(m_peer.Receive(text.size()) == text);
}

TEST_P(HttpSession, LargeBodiesArriveWholeAndApartFromTheMessagesAroundThemHoweverTheyAreCut) {
    // Sizes about those at which a body is received in place and its room grows, each with a
    // short request straight behind it.
    std::string stream;
    std::vector<std::string> expected;
    for (const std::size_t size : {(16 << 10) - 1, 16 << 10, (16 << 10) + 1, (64 << 10) + 1,
                                   (256 << 10) + 3, (1 << 20) + 7}) {
        // No two bodies alike, so that a piece of one in another shows.
        expected.push_back(WireText(Post(Pattern(2 * size).substr(size))));
        expected.push_back(kFirst);
        stream += expected.end()[-2] + kFirst;
    }
    // Pieces of 16,385 bytes are one longer than 16 KiB, so the cuts drift against blocks of that
    // size by a byte per piece.
    for (const std::size_t pieceSize : {std::size_t{1000}, std::size_t{16385}, stream.size()}) {
        SCOPED_TRACE(pieceSize);
        // The handler keeps every message, which later ones must leave as they were.
        std::vector<KRef<KHttp>> kept;
        const KRef<HttpRecorder> recorder =
            new HttpRecorder([&kept](KHttpSession& /*session*/, const KHttp& msg) {
                // The reference keeps the message alive after the handler returns. The session
                // must then use another one for what follows, which the comparison at the end
                // checks.
                kept.push_back(const_cast<KHttp*>(&msg));
            });
        Serve(recorder);
        for (std::size_t at = 0; at < stream.size(); at += pieceSize)
            ASSERT_TRUE(m_peer.Send(std::string_view(stream).substr(at, pieceSize)));
        EXPECT_TRUE(recorder->events.Await(expected.size()) == expected);
        ASSERT_EQ(kept.size(), expected.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(WireText(*kept[i]) == expected[i]) << i;
        m_peer.Close();
        // The handler refers to `kept`, which goes away with this round, so the close must be
        // handled before.
        recorder->events.Await(expected.size() + 1);
    }
}

TEST_P(HttpSession, AConnectionThatEndsDuringALargeBodyTakesNoPartOfItAlong) {
    // At most 307,200 + 1,000 + 307,200 bytes of the announced 1,048,576 are sent below, so the
    // body is never complete and the handler must not see a message.
    const std::string header = "POST / V\r\nContent-Length: 1048576\r\n\r\n";
    const std::string part = Pattern(300 << 10);
    enum class End { kPeerCloses, kPeerResets, kHostCloses, kEngineStops };
    for (const End end :
         {End::kPeerCloses, End::kPeerResets, End::kHostCloses, End::kEngineStops}) {
        for (const std::size_t sent : {std::size_t{20} << 10, part.size()}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(end)) + ", " + std::to_string(sent));
            const KRef<HttpRecorder> recorder = new HttpRecorder(Echo);
            Serve(recorder);
            const KRef<KHttpSession> session = recorder->accepted.Await(1).at(0);
            ASSERT_TRUE(m_peer.Send(header + part.substr(0, sent)));
            if (end == End::kPeerCloses) m_peer.Close();
            if (end == End::kPeerResets) m_peer.Reset();
            if (end == End::kHostCloses) {
                // While the rest of the body is on its way.
                m_peer.Send(part.substr(0, 1000));
                session->Close();
                m_peer.Send(part);
            }
            if (end == End::kEngineStops) {
                m_peer.Send(part.substr(0, 1000));
                m_engine.StopEngine();
            }
            EXPECT_THAT(recorder->events.Await(1), ElementsAre("close"));
            if (end == End::kEngineStops) {
                // The next round needs a running engine, on the same backend.
                ASSERT_EQ(m_engine.StartEngine(GetParam()), 0);
            }
        }
    }
}

TEST_P(HttpSession, AnHttp11RequestThatExpectsItHears100ContinueBeforeItsBodyIsSent) {
    Serve(new HttpRecorder(Echo));
    const std::string expecting =
        "PUT / HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-Continue\r\n\r\n";
    m_peer.Send(expecting);
    // The body is not sent yet, so a server that held back the interim reply until it came would
    // stall here.
    EXPECT_EQ(m_peer.ReceiveThrough("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    m_peer.Send("hi");
    EXPECT_EQ(m_peer.ReceiveThrough("hi"), expecting + "hi");

    // HTTP/1.0 has no interim replies and a request without a body has nothing to wait for, so the
    // echo must be the first thing to arrive.
    for (const std::string request : {
             "PUT / HTTP/1.0\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nhi",
             "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n",
         }) {
        m_peer.Send(request);
        EXPECT_EQ(m_peer.Receive(request.size()), request);
    }
}

TEST_P(HttpSession, AConnectThatFailsEndsInOnClose) {
    const KRef<HttpRecorder> recorder = new HttpRecorder;
    KHttpClient client(&m_engine);
    const KRef<KHttpSession> refused = client.Connect(kLoopback, FreePort(), recorder);
    EXPECT_THAT(recorder->events.Await(1), ElementsAre("close"));
    // The refusal may come during the call or after it, so Connect() may return null or a session.
    // The handler hears of the close either way.
    EXPECT_TRUE(!refused || refused->SendHttp(Post("x")) == -1);

    // A null address gives no session, yet it is reported to the handler too.
    EXPECT_FALSE(client.Connect(nullptr, 80, recorder));
    EXPECT_THAT(recorder->events.Await(2), ElementsAre("close", "close"));

    m_engine.StopEngine();
    EXPECT_FALSE(client.Connect(kLoopback, 80, recorder));
    EXPECT_FALSE(KHttpClient(nullptr).Connect(kLoopback, 80, recorder));
}

TEST_P(HttpSession, MayBeUsedWhileTheEngineStops) {
    Connect();
    std::atomic<int> sends{0};
    std::atomic<bool> stopped{false};
    std::thread sender([&] {
        for (; !stopped; std::this_thread::yield()) sends += m_session->Send("x", 1) == 0;
    });
    // Stopping only after a first successful send makes sure that the sender is at work while the
    // engine stops.
    EXPECT_TRUE(Eventually([&] { return sends > 0; }));
    m_engine.StopEngine();
    stopped = true;
    sender.join();
    EXPECT_EQ(Wait(*m_session), "-1");
}

TEST_P(HttpSession, AsTheHandlerOfAListenerItAdoptsOneConnectionAtATime) {
    struct Adopter : KHttpSession {
        explicit Adopter(KNetEngine* engine) { m_pEngine = engine; }
    };
    m_session = new Adopter(&m_engine);
    const int port = FreePort();
    ASSERT_EQ(m_engine.StartTcpServer(m_engine.CreateSocket(m_session), kLoopback, port), 0);
    // Without a handler, and next with one whose OnConnect() refuses with -1, the connection is
    // closed and the session stays free for a later one.
    EXPECT_EQ(Peer::Connect(port).ReceiveUntilClosed(), "");
    m_session->SetHandler(new HttpRecorder(Echo, -1));
    EXPECT_EQ(Peer::Connect(port).ReceiveUntilClosed(), "");

    const KRef<HttpRecorder> recorder = new HttpRecorder(Echo);
    m_session->SetHandler(recorder);
    // Each round adds two events, the request and the close. The half message must go with its
    // connection; left in the reader, it would spoil the request of the second round.
    for (const std::size_t events : {2, 4}) {
        m_peer = Peer::Connect(port);
        m_peer.Send(kSecond + "half a mess");
        EXPECT_EQ(m_peer.ReceiveThrough("hi"), kSecond);
        // The session is taken while m_peer is connected, so another connection is closed.
        EXPECT_EQ(Peer::Connect(port).ReceiveUntilClosed(), "");
        m_peer.Close();
        EXPECT_EQ(recorder->events.Await(events).back(), "close");
    }
}

TEST_P(HttpSession, AsTheHandlerOfTwoListenersItAdoptsOneConnectionAtATime) {
    struct Adopter : KHttpSession {
        explicit Adopter(KNetEngine* engine) { m_pEngine = engine; }
    };
    struct SlowToConnect : HttpRecorder {
        SlowToConnect() : HttpRecorder(Echo) {}
        int OnConnect(const KRef<KHttpSession>& session, const char* ip, int port) override {
            ++calls;
            // Holds the first connection inside OnConnect() until the test lets go, so that the
            // second arrives in the middle of the adoption.
            EXPECT_TRUE(Eventually([this] { return released.load(); }));
            return HttpRecorder::OnConnect(session, ip, port);
        }
        std::atomic<int> calls{0};
        std::atomic<bool> released{false};
    };
    const KRef<SlowToConnect> handler = new SlowToConnect;
    m_session = new Adopter(&m_engine);
    m_session->SetHandler(handler);
    std::vector<int> ports;
    for (int i = 0; i < 2; ++i) {
        ports.push_back(FreePort());
        ASSERT_EQ(m_engine.StartTcpServer(m_engine.CreateSocket(m_session), kLoopback, ports[i]),
                  0);
    }

    m_peer = Peer::Connect(ports[0]);
    ASSERT_TRUE(Eventually([&] { return handler->calls == 1; }));
    EXPECT_EQ(Peer::Connect(ports[1]).ReceiveUntilClosed(), "");
    handler->released = true;
    m_peer.Send(kSecond);
    EXPECT_EQ(m_peer.ReceiveThrough("hi"), kSecond);
    // The second connection was turned away without a call of the handler.
    EXPECT_EQ(handler->calls, 1);
}

KMR_ON_BOTH_BACKENDS(HttpSession);

}  // namespace
}  // namespace kmr::test

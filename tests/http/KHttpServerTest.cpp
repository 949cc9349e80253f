/*
 * Checks KHttpServer as a list of listeners, each with an address, a port and a handler, and
 * KHttpServerSession as one such listener. A connection takes the handler its listener has when it
 * is accepted and keeps it, so deleting a listener or changing its handler affects later
 * connections alone. The tests tell whether a listener works by sending a request over a
 * connection and looking for its echo.
 */
#include <gmock/gmock.h>

#include <string>

#include <kmr/KHttpServer.h>

#include "http/HttpRecorder.h"
#include "support/EngineTest.h"
#include "support/Peer.h"

namespace kmr::test {
namespace {

bool Echoes(const Peer& peer) {
    const std::string request = "GET / V\r\n\r\n";
    // Fails as well for a peer that could not connect, which is how the tests see that a port is
    // closed.
    return peer.Send(request) && peer.Receive(request.size()) == request;
}

class HttpServer : public EngineTest {
protected:
    const KRef<HttpRecorder> m_echo = new HttpRecorder(Echo, -1);  // a listener ignores that result
    KHttpServer m_server{&m_engine};
};

TEST_P(HttpServer, KeepsItsListenersInOrderAndLeavesTheirConnectionsOpen) {
    const int first = FreePort();
    ASSERT_EQ(m_server.AddServer(kLoopback, first, m_echo), 0);
    const int second = FreePort();
    ASSERT_EQ(m_server.AddServer(kLoopback, second, m_echo), 0);
    const Peer accepted = Peer::Connect(first);
    EXPECT_TRUE(Echoes(accepted));

    // The address must be the text the listener was added with; another name for the same host
    // finds nothing.
    EXPECT_EQ(m_server.DelServer("localhost", first), -1);
    EXPECT_EQ(m_server.DelServer(kLoopback, first), 0);
    KStr ip;
    int port = 0;
    // The second listener has moved up to index 0.
    EXPECT_EQ(m_server.GetServerInfo(0, &ip, &port), 0);
    EXPECT_STREQ(ip.c_str(), kLoopback);
    EXPECT_EQ(port, second);
    EXPECT_EQ(m_server.GetServerInfo(1, &ip, &port), -1);
    EXPECT_EQ(m_server.SetServerHandler(-1, m_echo), -1);
    EXPECT_FALSE(Echoes(Peer::Connect(first)));
    EXPECT_TRUE(Echoes(Peer::Connect(second)));

    m_server.DelAllServer();
    EXPECT_EQ(m_server.GetServerNum(), 0);
    EXPECT_FALSE(Echoes(Peer::Connect(second)));
    EXPECT_TRUE(Echoes(accepted));
}

TEST_P(HttpServer, AddsNoListenerThatCannotStart) {
    const Peer taken = Peer::Listen();
    EXPECT_EQ(m_server.AddServer(kLoopback, taken.Port(), m_echo), -1);
    EXPECT_EQ(m_server.AddServer(kLoopback, 0, m_echo), -1);
    EXPECT_EQ(m_server.AddServer("", FreePort(), m_echo), -1);
    EXPECT_EQ(m_server.AddServer(kLoopback, FreePort(), nullptr), -1);
    EXPECT_EQ(KHttpServer(nullptr).AddServer(kLoopback, FreePort(), m_echo), -1);
    EXPECT_EQ(m_server.GetServerNum(), 0);
    // Only the fixture's own reference is left once the failed listeners have let go of the
    // handler.
    EXPECT_TRUE(Eventually([this] { return m_echo->GetRefCount() == 1; }));
}

TEST_P(HttpServer, ANewHandlerGetsLaterConnectionsAndWithoutOneTheyAreClosed) {
    const int port = FreePort();
    ASSERT_EQ(m_server.AddServer(kLoopback, port, m_echo), 0);
    const Peer earlier = Peer::Connect(port);
    // The handler may be taken away only after this accept, or the connection would find none and
    // be closed.
    m_echo->accepted.Await(1);

    EXPECT_EQ(m_server.SetServerHandler(0, nullptr), 0);
    EXPECT_EQ(Peer::Connect(port).ReceiveUntilClosed(), "");
    const KRef<HttpRecorder> next = new HttpRecorder(Echo);
    m_server.SetServerHandler(0, next);
    EXPECT_TRUE(Echoes(Peer::Connect(port)));
    EXPECT_TRUE(Echoes(earlier));
    EXPECT_EQ(next->accepted.Size(), 1U);
    EXPECT_EQ(m_echo->events.Await(1).size(), 1U);
}

TEST_P(HttpServer, ALateCloseReportDoesNotStopARestartedListener) {
    const KRef<KHttpServerSession> listener = new KHttpServerSession(&m_engine, m_echo);
    ASSERT_EQ(listener->Start(kLoopback, 0), 0);
    EXPECT_EQ(listener->Stop(), 0);
    const int port = FreePort();
    // The restart follows at once, so the engine may still have to report the close of the first
    // socket.
    ASSERT_EQ(listener->Start(kLoopback, port), 0);
    // Once the engine has let go of the first socket, only the second and this test hold it.
    ASSERT_TRUE(Eventually([&] { return listener->GetRefCount() == 2; }));

    // A listener that already listens refuses a second start.
    EXPECT_EQ(listener->Start(kLoopback, 0), -1);
    EXPECT_TRUE(Echoes(Peer::Connect(port)));
    m_engine.StopEngine();
    EXPECT_EQ(listener->Stop(), -1);
}

KMR_ON_BOTH_BACKENDS(HttpServer);

}  // namespace
}  // namespace kmr::test

/*
 * Drives one select record directly, with no engine, to show that 1024 accepted connections end
 * its wish to read and that taking one of them brings it back.
 */
#include <gtest/gtest.h>

#include "net/KNetEngineBackend/KNESocketSelect.h"
#include "support/Peer.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

// Through an engine, this many connections would overrun the backlog and take minutes.
TEST(SelectRecord, StopsAcceptingWhile1024ConnectionsWait) {
    KNESocketSelect listener(nullptr);
    ASSERT_EQ(listener.StartTcpServer(platform::ResolveSockAddr(kLoopback, 0)), 0);
    const int port = Endpoint(listener.SystemSocket().LocalAddress().value()).port;

    for (int waiting = 0; waiting < 1024; ++waiting) {
        ASSERT_TRUE(listener.Needs(kWatchRead)) << waiting;
        const Peer peer = Peer::Connect(port);
        int result = 0;
        // Would-block only means that the connection has not reached the listener yet, so the
        // accept is repeated until it gives another result.
        ASSERT_TRUE(Eventually(
            [&] { return (result = listener.accept_pending()) != platform::kErrWouldBlock; }));
        if (result == -10024) GTEST_SKIP() << "the process may not open that many sockets";
    }
    EXPECT_FALSE(listener.Needs(kWatchRead));
    EXPECT_TRUE(listener.accept_next());
    EXPECT_TRUE(listener.Needs(kWatchRead));
}

}  // namespace
}  // namespace kmr::test

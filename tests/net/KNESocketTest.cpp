/*
 * Walks socket records through their states by hand, with no engine or network traffic behind
 * them. Two tables drive most of it: one lists the ways into a ready state and its callback state,
 * the other lists steps that must stop the process. The tests first bring a fresh record to a
 * state and then take the step in question. The last test uses the record of the port backend,
 * because posting an operation needs a port.
 */
#include <gtest/gtest.h>

#include "net/KNetEngineBackend/KNESocket.h"
#include "net/KNetEngineBackend/KNESocketIOCP.h"
#include "support/DeathTest.h"

namespace kmr::test {
namespace {

// One way for a record to become usable: `open` brings it to its first state and `enterCallback`
// starts its first callback from there. `ready` is the state that it must return to afterwards.
struct Life {
    const char* name;
    void (*open)(KNESocket&);
    void (*enterCallback)(KNESocket&);
    SocketState ready;
    SocketState inCallback;
};

// The accepted connection opens with no step at all: its announcement starts from the state of a
// fresh record, and only leaving that callback makes it SOCK_TCP_READY.
const Life kLives[] = {
    {"listener", [](KNESocket& s) { s.MarkListening(); }, [](KNESocket& s) { s.EnterCallback(); },
     SOCK_LISTENING, SOCK_IN_ACCEPT},
    {"connection", [](KNESocket& s) { s.MarkConnected(); }, [](KNESocket& s) { s.EnterCallback(); },
     SOCK_TCP_READY, SOCK_TCP_IN_CALLBACK},
    {"datagrams", [](KNESocket& s) { s.MarkDatagrams(); }, [](KNESocket& s) { s.EnterCallback(); },
     SOCK_UDP_READY, SOCK_UDP_IN_CALLBACK},
    {"accepted connection", [](KNESocket&) {}, [](KNESocket& s) { s.EnterAnnouncement(); },
     SOCK_TCP_READY, SOCK_TCP_IN_CALLBACK},
};

TEST(SocketRecord, LeavesACallbackForItsReadyStateOrForClosedIfClosedDuringIt) {
    for (const Life& life : kLives) {
        SCOPED_TRACE(life.name);
        KNESocket socket(nullptr, 1500);
        life.open(socket);
        life.enterCallback(socket);
        EXPECT_EQ(socket.State(), life.inCallback);
        EXPECT_TRUE(socket.IsInCallback());
        EXPECT_TRUE(socket.LeaveCallback());
        EXPECT_EQ(socket.State(), life.ready);

        // By now each row is in its ready state, so EnterCallback suits them all, even the one
        // that began with an announcement.
        socket.EnterCallback();
        // False tells the caller that the close is only pending. LeaveCallback then completes it,
        // and its own false says that the record is closed rather than ready again.
        EXPECT_FALSE(socket.MarkClosed()) << "released while its callback runs";
        EXPECT_EQ(socket.State(), SOCK_CLOSE_PENDING);
        EXPECT_FALSE(socket.CanSend());
        EXPECT_FALSE(socket.LeaveCallback());
        EXPECT_EQ(socket.State(), SOCK_CLOSED);
    }
}

TEST(SocketRecord, ClosesAtOnceOutsideACallback) {
    for (const Life& life : kLives) {
        SCOPED_TRACE(life.name);
        KNESocket socket(nullptr, 1500);
        life.open(socket);
        EXPECT_TRUE(socket.MarkClosed());
        EXPECT_EQ(socket.State(), SOCK_CLOSED);
        EXPECT_TRUE(socket.IsClosed());
    }
}

// `reach` has to be legal and `step` has to be the one that fails.
struct WrongStep {
    const char* name;
    void (*reach)(KNESocket&);
    void (*step)(KNESocket&);
};

const WrongStep kWrongSteps[] = {
    {"leaving a callback that never began", [](KNESocket& s) { s.MarkConnected(); },
     [](KNESocket& s) { s.LeaveCallback(); }},
    {"entering a callback while connecting", [](KNESocket& s) { s.MarkConnecting(); },
     [](KNESocket& s) { s.EnterCallback(); }},
    {"entering a second callback",
     [](KNESocket& s) {
         s.MarkDatagrams();
         s.EnterCallback();
     },
     [](KNESocket& s) { s.EnterCallback(); }},
    {"connecting a listener", [](KNESocket& s) { s.MarkListening(); },
     [](KNESocket& s) { s.MarkConnected(); }},
    {"closing twice", [](KNESocket& s) { s.MarkClosed(); }, [](KNESocket& s) { s.MarkClosed(); }},
};

TEST(SocketRecord, StopsTheProcessOnAStepFromAStateThatItCannotStartIn) {
    KMR_SKIP_WITHOUT_CHECKS();
    const FreshDeathTests fresh;
    for (const WrongStep& wrong : kWrongSteps) {
        SCOPED_TRACE(wrong.name);
        KNESocket socket(nullptr, 1500);
        // This runs outside EXPECT_DEATH, so a failed check here would end the test program
        // instead of passing for the expected one.
        wrong.reach(socket);
        EXPECT_DEATH(wrong.step(socket), "check failed: IsIn");
    }
}

// A close cancels the record's operations, and none may follow them.
TEST(SocketRecord, StopsTheProcessOnAPostAfterItsClose) {
    KMR_SKIP_WITHOUT_CHECKS();
    const FreshDeathTests fresh;
    KNEIoPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    KNESocketIOCP socket(nullptr, port);
    socket.TakeId(0, 1);
    socket.MarkConnected();
    ASSERT_TRUE(socket.MarkClosed());
    EXPECT_DEATH(socket.post_recv(socket.NewContext()), "check failed: !IsClosed");
    port.Close();
}

}  // namespace
}  // namespace kmr::test

// What takes the means of Linux to provoke or to observe.

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

#include "net/SocketTest.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

/// Runs `body` on a thread for which one system call fails for lack of memory.
void WithFailingCall(unsigned call, const std::function<void()>& body) {
    // The filter loads the number of the system call and compares it with `call`. If they are
    // equal, the next rule fails the call with ENOMEM; otherwise the jump skips that rule and the
    // call is allowed.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{std::size(rules), rules};
    // A filter cannot be taken off a thread again, so it goes on one that ends with the body.
    // Threads started by the body inherit it, while those already running are not affected.
    std::thread([&] {
        // Without this, installing a filter takes a privilege that tests usually lack.
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) GTEST_SKIP() << "no seccomp";
        body();
    }).join();
}

/// Moves the calling thread into a network of its own, where multicast goes to loopback.
bool EnterPrivateNetwork() {
    // This changes only the calling thread and cannot simply be undone, so call it on a thread
    // made for the purpose. It fails without the privilege to create namespaces.
    if (unshare(CLONE_NEWNET) != 0) return false;
    const Peer control = Peer::Udp("0.0.0.0");
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    // The loopback interface of a new namespace starts out down.
    loopback.ifr_flags = IFF_UP | IFF_MULTICAST;
    // The destination and mask stay zero, which makes this the default route: every IPv4 address
    // without a closer route, multicast included, goes to loopback.
    rtentry everything{};
    everything.rt_dst.sa_family = everything.rt_genmask.sa_family = AF_INET;
    everything.rt_dev = loopback.ifr_name;
    const int handle = static_cast<int>(control.Handle());
    return ioctl(handle, SIOCSIFFLAGS, &loopback) == 0 &&
           ioctl(handle, SIOCADDRT, &everything) == 0;
}

/// While it lives, the process can open no descriptor.
class NoDescriptors {
public:
    NoDescriptors() {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        // A new socket gets the lowest free descriptor, and this one is closed again at once. If
        // it was 7, then 0 to 6 are in use and a limit of 7 leaves none to open. Descriptors that
        // are already open keep working.
        const rlimit lowered{static_cast<rlim_t>(Peer::Udp().Handle()), m_limit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoDescriptors() { setrlimit(RLIMIT_NOFILE, &m_limit); }

private:
    rlimit m_limit{};
};

std::ptrdiff_t OpenDescriptors() {
    // The iterator's own descriptor is counted too, so compare two results rather than reading one
    // by itself.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

/// Whether the process comes to rest, which it never does while a thread spins.
bool Rests() {
    return Eventually([] {
        const std::clock_t before = std::clock();
        std::this_thread::sleep_for(200ms);
        // std::clock counts the processor time of all threads. Resting means using less than 20 ms
        // of it during a sleep of 200 ms, whereas one spinning thread would use up to 200 ms.
        return std::clock() - before < CLOCKS_PER_SEC / 50;
    });
}

class LinuxEngine : public SocketTest {};
KMR_ON_BOTH_BACKENDS(LinuxEngine);

TEST_P(LinuxEngine, RestsWithoutDescriptorsAndThenAcceptsAgain) {
    const Connection first = Connect();
    const sockaddr_in server{AF_INET,
                             htons(static_cast<std::uint16_t>(PortOf(m_listener))),
                             {htonl(INADDR_LOOPBACK)},
                             {}};
    // The client needs a descriptor of its own, so it is created before they run out.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(Rests());
    {
        const NoDescriptors noDescriptors;
        // The kernel completes the connection from the listener's backlog, so this succeeds
        // although the engine cannot accept it yet.
        EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof(server)), 0);
        EXPECT_TRUE(Rests());
        EXPECT_EQ(m_seen->connects.Size(), 1U);
    }
    // No further connection arrives to wake the engine: it has to try again by itself once
    // descriptors are available.
    EXPECT_EQ(m_seen->connects.Await(2).size(), 2U);
    close(client);
}

TEST_P(LinuxEngine, RestsBehindSlowHandlersWhetherPeersFloodOrVanish) {
    m_seen->onData = [&](unsigned, std::string_view) { m_gate.Pass(); };
    const std::string bytes = Pattern(2 * kFlood);
    const Connection flooding = Connect();
    // The handler does not return until the gate opens, so this send can block and needs a thread
    // of its own.
    auto flood = std::async(std::launch::async, [&] { return flooding.peer.Send(bytes); });

    auto [vanishing, sid] = Connect(4096);
    ASSERT_TRUE(vanishing.Send("x"));
    m_seen->chunks.Await(2);
    // The peer reads nothing, so bytes are still waiting to be sent when it resets the connection.
    SendAll(sid, bytes);
    vanishing.Reset();

    EXPECT_TRUE(Rests());
    m_gate.Open();
    EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(sid));
}

TEST_P(LinuxEngine, ReadsOnBehindUrgentData) {
    HoldOnConnect();
    const auto [peer, sid] = Connect();
    // Only the last byte, the exclamation mark, is urgent and leaves the normal stream. That
    // leaves 6 bytes here and 6 from the next send, 12 in all.
    ASSERT_EQ(send(static_cast<int>(peer.Handle()), "before!", 7, MSG_OOB), 7);
    ASSERT_TRUE(peer.Send(" after"));
    m_gate.Open();
    EXPECT_EQ(m_seen->AwaitBytes(12), "before after");
}

TEST_P(LinuxEngine, LeavesNoDescriptorOpenAfterAStop) {
    // The fixture's engine is stopped first, so that the count taken next includes none of its
    // descriptors.
    m_engine.StopEngine();
    const std::ptrdiff_t before = OpenDescriptors();
    {
        ASSERT_EQ(m_engine.StartEngine(GetParam()), 0);
        const auto [peer, sid] = Connect(4096);
        SendAll(sid, Pattern(kFlood));
        ASSERT_EQ(m_engine.StartUDP(Create(), kLoopback, 0), 0);
        // These clients connect to the engine's own listener and are not awaited, so the stop may
        // meet connections at any stage.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(m_engine.StartTcpClient(Create(), kLoopback, PortOf(m_listener), 60'000), 0);
        m_engine.StopEngine();
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_P(LinuxEngine, FreesThePortOfAWatchedSocketBeforeCloseSocketReturns) {
    const int port = FreePort();
    // Each round binds the same port again, which fails if CloseSocket returned while the old
    // socket still held it.
    for (int round = 0; round < 3; ++round) {
        const unsigned tcp = Create();
        const unsigned udp = Create();
        ASSERT_EQ(m_engine.StartTcpServer(tcp, kLoopback, port), 0);
        ASSERT_EQ(m_engine.StartUDP(udp, kLoopback, port), 0);
        std::this_thread::sleep_for(50ms);  // for select to take them up
        m_engine.CloseSocket(tcp);
        m_engine.CloseSocket(udp);
    }
}

TEST_P(LinuxEngine, JoinsTheMulticastGroupThatItIsBoundTo) {
    // A socket belongs to the network of the thread that creates it, so the engine's socket and
    // the peer are both made on this thread.
    std::thread([&] {
        if (!EnterPrivateNetwork()) GTEST_SKIP() << "may not make a network namespace";
        ASSERT_EQ(m_engine.StartUDP(Create(), "239.1.2.3", 5000), 0);
        const Peer peer = Peer::Udp();
        // This datagram goes first: if the engine received it, the bytes awaited below would begin
        // with its text.
        ASSERT_TRUE(peer.SendTo("other group", 5000, "239.1.2.4"));
        ASSERT_TRUE(peer.SendTo("group", 5000, "239.1.2.3"));
        EXPECT_EQ(m_seen->AwaitBytes(5), "group");
        ASSERT_TRUE(peer.SendTo(", direct", 5000));
        EXPECT_EQ(m_seen->AwaitBytes(13), "group, direct");
    }).join();
}

class LinuxPort : public SocketTest {};
INSTANTIATE_TEST_SUITE_P(, LinuxPort, testing::Values(NET_ENGINE_IOCP), EngineTest::BackendName);

TEST_P(LinuxPort, GivesWayToSelectOnlyWhenAllowedTo) {
    // Sending to an unknown id tells which backend runs: KNE_ERR_BAD_SID means the port, -1 means
    // select and KNE_ERR_NO_ENGINE means none.
    EXPECT_EQ(Send(7, "x"), KNE_ERR_BAD_SID);
    WithFailingCall(SYS_epoll_create1, [&] {
        EXPECT_EQ(m_engine.StartEngine(NET_ENGINE_IOCP_ONLY), -10055);
        EXPECT_EQ(Send(7, "x"), KNE_ERR_NO_ENGINE);
        EXPECT_EQ(m_engine.StartEngine(NET_ENGINE_IOCP), 0);
        EXPECT_EQ(Send(7, "x"), -1);
    });
}

TEST_P(LinuxPort, ReportsAnOperationThatCannotBePosted) {
    const Connection connection = Connect(4096);
    ASSERT_EQ(m_engine.SetSendBufSize(connection.sid, kFlood), 0);
    // Only calls made on this thread fail, since the engine's threads started before the filter.
    WithFailingCall(SYS_epoll_ctl, [&] {
        EXPECT_EQ(m_engine.StartUDP(Create(), kLoopback, 0), -10055);
        // What cannot be sent at once needs an operation to be posted. When that fails, the caller
        // gets -1 and the connection is closed as well.
        EXPECT_EQ(Send(connection.sid, Pattern(kFlood)), -1);
        EXPECT_THAT(m_seen->closes.Await(1), ElementsAre(connection.sid));
    });
}

}  // namespace
}  // namespace kmr::test

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "support/DeathTest.h"
#include "support/Wait.h"

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#endif

namespace kmr::test {
namespace {

TEST(CompletionPort, WaitsForAnOperationNoLongerThanItIsTold) {
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    const Stopwatch waiting;
    EXPECT_EQ(port.Wait(20), nullptr);
    EXPECT_LT(waiting.Elapsed(), kPatience);

    platform::IoOperation operation;
    port.PostCompleted(&operation);
    EXPECT_EQ(port.Wait(static_cast<int>(kPatience.count())), &operation);
    port.Close();
}

TEST(CompletionPort, NamesAFailedOperationByItsWindowsSocketsError) {
    // A port bound and not listening refuses connections.
    platform::Socket bound;
    ASSERT_EQ(bound.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    ASSERT_EQ(bound.Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);

    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    platform::Socket socket;
    ASSERT_EQ(socket.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    ASSERT_EQ(port.Associate(socket, 0), 0);
    platform::IoOperation operation;
    operation.kind = platform::IOCP_OP_CONNECT;
    operation.address = *bound.LocalAddress();

    // Linux may know the answer before the connect is under way.
    int failure = port.Post(socket, &operation);
    if (failure == 0 && port.Wait(static_cast<int>(kPatience.count())) == &operation)
        failure = operation.result;
    constexpr int kErrConnectionRefused = -10061;
    EXPECT_EQ(failure, kErrConnectionRefused);
    port.Cancel(socket, 0);
    port.Close();
}

#ifdef __linux__

/// Threads that take the operations of a port. Each stays a while with what it took, and notes
/// whether another thread had one meanwhile. One that takes an operation of the key kHeld keeps it
/// until Release().
class Takers {
public:
    static constexpr unsigned kHeld = 1;

    Takers(platform::CompletionPort& port, int count) : m_port(port), m_ids(count) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i] {
                m_ids[i] = platform::CurrentThreadId();
                Run();
            });
        }
    }
    Takers(const Takers&) = delete;
    Takers& operator=(const Takers&) = delete;
    ~Takers() {
        Release();
        std::vector<platform::IoOperation> quits(m_threads.size());
        for (platform::IoOperation& quit : quits) m_port.PostCompleted(&quit);
        for (std::thread& thread : m_threads) thread.join();
    }

    /// Completes `operations` at once, and returns how many of them were taken while another
    /// thread had one.
    int TakeTogether(std::vector<platform::IoOperation>& operations) {
        const int overlaps = m_nOverlaps;
        const int taken = m_nTaken + static_cast<int>(operations.size());
        for (platform::IoOperation& operation : operations) Post(operation);
        EXPECT_TRUE(Eventually([&] { return m_nTaken == taken && m_nInside == 0; }));
        return m_nOverlaps - overlaps;
    }

    void Post(platform::IoOperation& operation) {
        operation.kind = platform::IOCP_OP_SEND;
        m_port.PostCompleted(&operation);
    }

    int Taken() const { return m_nTaken; }
    /// How many times its threads have gone to sleep, all told.
    long Rests() const {
        long rests = 0;
        for (const std::atomic<int>& id : m_ids) {
            std::ifstream status("/proc/self/task/" + std::to_string(id.load()) + "/status");
            const std::string field = "voluntary_ctxt_switches:";
            for (std::string line; std::getline(status, line);) {
                if (line.compare(0, field.size(), field) == 0)
                    rests += std::stol(line.substr(field.size()));
            }
        }
        return rests;
    }
    int Overlaps() const { return m_nOverlaps; }
    void Release() { m_bReleased = true; }

private:
    void Run() {
        for (;;) {
            platform::IoOperation* operation = m_port.Wait();
            if (!operation || operation->kind == platform::IOCP_OP_QUIT) return;
            const bool alone = ++m_nInside == 1;
            ++m_nTaken;
            if (operation->key == kHeld) {
                EXPECT_TRUE(Eventually([this] { return m_bReleased.load(); }));
            } else {
                // Long enough for another thread to come in beside it, were it let in.
                const auto until = std::chrono::steady_clock::now() + 1ms;
                while (m_nInside == 1 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
            if (!alone || m_nInside > 1) ++m_nOverlaps;
            --m_nInside;
        }
    }

    platform::CompletionPort& m_port;
    std::atomic<int> m_nInside{0};
    std::atomic<int> m_nTaken{0};
    std::atomic<int> m_nOverlaps{0};
    std::atomic<bool> m_bReleased{false};
    std::vector<std::atomic<int>> m_ids;  // the system's ids of the threads
    std::vector<std::thread> m_threads;
};

/// Opens `port` with `keys` and `threads` on a thread that may run on the first `processors` of
/// those that this one may use. Returns false when it may use fewer.
bool OpenForProcessors(platform::CompletionPort& port, unsigned keys, int threads, int processors) {
    bool opened = false;
    std::thread([&] {
        cpu_set_t usable;
        ASSERT_EQ(sched_getaffinity(0, sizeof(usable), &usable), 0);
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < processors; ++cpu)
            if (CPU_ISSET(cpu, &usable)) CPU_SET(cpu, &chosen);
        if (CPU_COUNT(&chosen) < processors) return;
        ASSERT_EQ(sched_setaffinity(0, sizeof(chosen), &chosen), 0);
        ASSERT_EQ(port.Open(keys, threads), 0);
        opened = true;
    }).join();
    return opened;
}

void OpenForOneProcessor(platform::CompletionPort& port, int threads) {
    ASSERT_TRUE(OpenForProcessors(port, 2, threads, 1));
}

TEST(CompletionPort, LetsOneThreadAtATimeTakeOperationsOnOneProcessorUnlessItIsHeld) {
    constexpr int kThreads = 4;
    platform::CompletionPort port;
    OpenForOneProcessor(port, kThreads);
    platform::IoOperation held;
    held.key = Takers::kHeld;
    platform::IoOperation next;
    {
        Takers takers(port, kThreads);
        constexpr int kRounds = 25;
        int overlaps = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<platform::IoOperation> operations(kThreads);
            overlaps += takers.TakeTogether(operations);
        }
        // Only a thread that stays out long, as one that the system has set aside may, gives way.
        EXPECT_LT(overlaps, kRounds * kThreads / 4);

        takers.Post(held);
        ASSERT_TRUE(Eventually([&] { return takers.Taken() == kRounds * kThreads + 1; }));
        takers.Post(next);
        EXPECT_TRUE(Eventually([&] { return takers.Overlaps() > overlaps; }))
            << "the held thread kept its place";
    }
    port.Close();
}

/// Connections that wait for their accept in the backlog of `listener`.
unsigned WaitingConnections(const platform::Socket& listener) {
    tcp_info info{};
    socklen_t length = sizeof(info);
    getsockopt(listener.Handle(), IPPROTO_TCP, TCP_INFO, &info, &length);
    return info.tcpi_unacked;  // for a listener, its queue of accepts
}

TEST(CompletionPort, AcceptsTheConnectionsThatWaitAheadOfPeersThatAreReady) {
    constexpr unsigned kPeers = 6;
    constexpr unsigned kConnections = 3;
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(kPeers + 1, 1), 0);

    // Peers that are never short of input: each has more datagrams waiting than it is asked for.
    std::vector<platform::Socket> peers(kPeers);
    std::vector<platform::IoOperation> receives(kPeers);
    char buffer[kPeers][8];
    platform::Socket sender;
    ASSERT_EQ(sender.Open(platform::Family::kIPv4, platform::Protocol::kUdp), 0);
    for (unsigned peer = 0; peer < kPeers; ++peer) {
        ASSERT_EQ(peers[peer].Open(platform::Family::kIPv4, platform::Protocol::kUdp), 0);
        ASSERT_EQ(peers[peer].Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);
        for (unsigned datagram = 0; datagram < kConnections + 2; ++datagram)
            ASSERT_EQ(sender.SendTo("x", 1, *peers[peer].LocalAddress()), 1);
        ASSERT_EQ(port.Associate(peers[peer], peer + 1), 0);
        receives[peer] = {};
        receives[peer].kind = platform::IOCP_OP_RECV;
        receives[peer].key = peer + 1;
        receives[peer].data = buffer[peer];
        receives[peer].size = sizeof(buffer[peer]);
        ASSERT_EQ(port.Post(peers[peer], &receives[peer]), 0);
    }

    platform::Socket listener;
    ASSERT_EQ(listener.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    ASSERT_EQ(listener.Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);
    ASSERT_EQ(listener.Listen(), 0);
    ASSERT_EQ(port.Associate(listener, 0), 0);
    std::vector<platform::Socket> clients(kConnections);
    for (platform::Socket& client : clients) {
        ASSERT_EQ(client.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
        const int result = client.Connect(*listener.LocalAddress());
        ASSERT_TRUE(result == 0 || result == platform::kErrWouldBlock) << result;
    }
    ASSERT_TRUE(Eventually([&] { return WaitingConnections(listener) == kConnections; }));
    platform::IoOperation accept;
    accept.kind = platform::IOCP_OP_ACCEPT;
    ASSERT_EQ(port.Post(listener, &accept), 0);

    // Until the first connection is in, the peers may come first. After it, each further one
    // comes as soon as the accept is posted again.
    unsigned accepted = 0;
    while (accepted < kConnections) {
        platform::IoOperation* done = port.Wait();
        ASSERT_NE(done, nullptr);
        if (done != &accept) {
            EXPECT_EQ(accepted, 0U) << "a ready peer came between two accepts";
            ASSERT_EQ(done->result, 1);
            ASSERT_EQ(port.Post(peers[done->key - 1], done), 0);
            continue;
        }
        ASSERT_EQ(accept.result, 0);
        accept.accepted.Close();
        if (++accepted < kConnections) {
            ASSERT_EQ(port.Post(listener, &accept), 0);
        }
    }
    for (unsigned peer = 0; peer < kPeers; ++peer) port.Cancel(peers[peer], peer + 1);
    port.Cancel(listener, 0);
    port.Close();
}

TEST(CompletionPort, KeepsNoReadySocketWaitingBehindOperationsThatCompleteOneAfterAnother) {
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    platform::Socket peer;
    ASSERT_EQ(peer.Open(platform::Family::kIPv4, platform::Protocol::kUdp), 0);
    ASSERT_EQ(peer.Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);
    ASSERT_EQ(peer.SendTo("x", 1, *peer.LocalAddress()), 1);
    ASSERT_EQ(port.Associate(peer, 0), 0);
    char buffer[8];
    platform::IoOperation receive;
    receive.kind = platform::IOCP_OP_RECV;
    receive.data = buffer;
    receive.size = sizeof(buffer);
    ASSERT_EQ(port.Post(peer, &receive), 0);

    // Each completed one puts the next in its place, as an accept does while connections wait.
    platform::IoOperation completed;
    completed.kind = platform::IOCP_OP_SEND;
    port.PostCompleted(&completed);
    constexpr int kEnough = 100;
    int waits = 0;
    while (port.Wait() == &completed && ++waits < kEnough) port.PostCompleted(&completed);
    EXPECT_LT(waits, kEnough) << "the receive never came";
    port.Cancel(peer, 0);
    port.Close();
}

/// A receive into a buffer of its own.
struct Receive : platform::IoOperation {
    explicit Receive(unsigned forKey, int room = 16) : buffer(room) {
        kind = platform::IOCP_OP_RECV;
        key = forKey;
        data = buffer.data();
        size = room;
    }
    std::vector<char> buffer;
};

/// A datagram socket on loopback with `datagrams` of one byte each waiting for it.
platform::Socket DatagramSocket(int datagrams) {
    platform::Socket socket;
    EXPECT_EQ(socket.Open(platform::Family::kIPv4, platform::Protocol::kUdp), 0);
    EXPECT_EQ(socket.Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);
    for (int i = 0; i < datagrams; ++i) EXPECT_EQ(socket.SendTo("x", 1, *socket.LocalAddress()), 1);
    return socket;
}

/// Datagram sockets on `count` keys of a port from `firstKey` on, each with `datagrams` waiting and
/// a receive posted.
struct ReadySockets {
    ReadySockets(platform::CompletionPort& port, unsigned count, unsigned firstKey = 0,
                 int datagrams = 1)
        : first(firstKey) {
        for (unsigned key = first; key < first + count; ++key) {
            sockets.push_back(DatagramSocket(datagrams));
            receives.emplace_back(key);
            EXPECT_EQ(port.Associate(sockets.back(), key), 0);
            EXPECT_EQ(port.Post(sockets.back(), &receives.back()), 0);
        }
    }

    platform::Socket& SocketOf(unsigned key) { return sockets[key - first]; }

    void Cancel(platform::CompletionPort& port) {
        for (unsigned key = first; key < first + sockets.size(); ++key)
            port.Cancel(SocketOf(key), key);
    }

    unsigned first;                        // the key of the first socket
    std::deque<platform::Socket> sockets;  // in place, as the port holds them
    std::deque<Receive> receives;
};

TEST(CompletionPort, KeepsAPeerThatIsNeverShortOfInputFromStarvingOneThatBecomesReady) {
    constexpr int kWaiting = 64;
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(2, 1), 0);
    platform::Socket busy = DatagramSocket(kWaiting);
    platform::Socket quiet = DatagramSocket(0);
    Receive fromBusy(0);
    Receive fromQuiet(1);
    ASSERT_EQ(port.Associate(busy, 0), 0);
    ASSERT_EQ(port.Associate(quiet, 1), 0);
    ASSERT_EQ(port.Post(busy, &fromBusy), 0);
    ASSERT_EQ(port.Post(quiet, &fromQuiet), 0);

    int busyFirst = 0;
    for (platform::IoOperation* done = port.Wait(); done == &fromBusy; done = port.Wait()) {
        ASSERT_EQ(fromBusy.result, 1);
        // The quiet peer's input comes while the busy one is being read from.
        if (++busyFirst == 2) {
            ASSERT_EQ(busy.SendTo("q", 1, *quiet.LocalAddress()), 1);
        }
        ASSERT_LT(busyFirst, kWaiting) << "the quiet peer never came";
        ASSERT_EQ(port.Post(busy, &fromBusy), 0);
    }
    EXPECT_EQ(fromQuiet.result, 1);
    EXPECT_LT(busyFirst, kWaiting / 2);
    port.Cancel(busy, 0);
    port.Cancel(quiet, 1);
    port.Close();
}

TEST(CompletionPort, ReadsOnToTheEndOfAStreamThatThePeerHasEnded) {
    platform::Socket listener;
    ASSERT_EQ(listener.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    ASSERT_EQ(listener.Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);
    ASSERT_EQ(listener.Listen(), 0);
    platform::Socket client;
    ASSERT_EQ(client.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    const int connecting = client.Connect(*listener.LocalAddress());
    ASSERT_TRUE(connecting == 0 || connecting == platform::kErrWouldBlock) << connecting;
    platform::Socket server;
    platform::SocketAddress from;
    ASSERT_TRUE(Eventually([&] { return listener.Accept(&server, &from) == 0; }));

    // Several full reads, then a short one, with the end of the stream already in.
    constexpr int kRoom = 16384;
    const std::string sent(2 * kRoom + kRoom / 2, 'x');
    ASSERT_EQ(client.Send(sent.data(), static_cast<int>(sent.size())),
              static_cast<int>(sent.size()));
    client.EndSending();
    ASSERT_TRUE(Eventually([&] { return client.UndeliveredBytes() == 0; }));

    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    ASSERT_EQ(port.Associate(server, 0), 0);
    Receive receive(0, kRoom);
    std::string received;
    for (;;) {
        ASSERT_EQ(port.Post(server, &receive), 0);
        ASSERT_EQ(port.Wait(static_cast<int>(kPatience.count())), &receive) << "the end never came";
        ASSERT_GE(receive.result, 0);
        if (receive.result == 0) break;
        received.append(receive.data, receive.result);
    }
    EXPECT_EQ(received, sent);
    port.Cancel(server, 0);
    port.Close();
}

TEST(CompletionPort, ServesWhatAThreadHeldInItsCallbackHadTakenWithItsOperation) {
    // Each round takes the events ready together, which one thread may take at once. On one
    // processor the other thread takes the held one's share; on two, the held one's set keeps the
    // events of the keys 3 and 5 while the other thread sleeps on its own.
    constexpr unsigned kSockets = 6;
    for (int round = 0; round < 10; ++round) {
        const int processors = round % 2 + 1;
        platform::CompletionPort port;
        if (!OpenForProcessors(port, kSockets, 2, processors))
            GTEST_SKIP() << "needs two processors";
        ReadySockets ready(port, kSockets);
        {
            Takers takers(port, 2);
            ASSERT_TRUE(Eventually([&] { return takers.Taken() == static_cast<int>(kSockets); }))
                << processors << " processors: " << takers.Taken() << " taken";
        }
        for (const Receive& receive : ready.receives) EXPECT_EQ(receive.result, 1);
        ready.Cancel(port);
        port.Close();
    }
}

TEST(CompletionPort, GivesAReusedKeyNoEventThatItsLastSocketLeftWaiting) {
    constexpr unsigned kSockets = 3;
    constexpr int kErrCancelled = -995;
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(kSockets, 1), 0);
    ReadySockets ready(port, kSockets);
    std::deque<platform::Socket>& sockets = ready.sockets;
    // The first of the events that come together; the others may wait in the port meanwhile.
    platform::IoOperation* first = port.Wait();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->result, 1);
    const unsigned reused = (first->key + 1) % kSockets;
    port.Cancel(sockets[reused], reused);
    sockets[reused] = DatagramSocket(0);
    ASSERT_EQ(port.Associate(sockets[reused], reused), 0);
    Receive fresh(reused);
    ASSERT_EQ(port.Post(sockets[reused], &fresh), 0);

    std::vector<platform::IoOperation*> done;
    while (done.size() < kSockets - 1) done.push_back(port.Wait());
    for (platform::IoOperation* operation : done) {
        ASSERT_NE(operation, &fresh) << "it came with no input";
        EXPECT_EQ(operation->result, operation->key == reused ? kErrCancelled : 1);
    }
    EXPECT_NE(done[0]->key, done[1]->key);

    ASSERT_EQ(sockets[reused].SendTo("y", 1, *sockets[reused].LocalAddress()), 1);
    ASSERT_EQ(port.Wait(), &fresh);
    EXPECT_EQ(fresh.result, 1);
    EXPECT_EQ(fresh.buffer[0], 'y');
    ready.Cancel(port);
    port.Close();
}

/// Whether the thread of this process with the system's id `thread` sleeps.
bool Sleeps(int thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && line.compare(nameEnd, 3, ") S") == 0;
}

TEST(CompletionPort, HandsAReceiveThatFindsInputWaitingToAThreadThatWaitsWithADeadline) {
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    platform::Socket socket = DatagramSocket(2);
    ASSERT_EQ(port.Associate(socket, 0), 0);
    Receive receive(0);
    ASSERT_EQ(port.Post(socket, &receive), 0);
    ASSERT_EQ(port.Wait(static_cast<int>(kPatience.count())), &receive);
    ASSERT_EQ(receive.result, 1);

    // The second datagram is in already; the receive for it comes while the thread waits.
    std::atomic<int> waiter{0};
    platform::IoOperation* taken = nullptr;
    std::thread waiting([&] {
        waiter = platform::CurrentThreadId();
        taken = port.Wait(static_cast<int>(kPatience.count()));
    });
    ASSERT_TRUE(Eventually([&] { return waiter != 0 && Sleeps(waiter); }));
    ASSERT_EQ(port.Post(socket, &receive), 0);
    waiting.join();
    EXPECT_EQ(taken, &receive) << "the waiter was left to its deadline";
    port.Cancel(socket, 0);
    port.Close();
}

// Two processors give the port two shares, each with a set of its own: the keys 2 and 3 lie on
// different sets, and one of them is the set of a worker that stays in a callback. The port is
// idle first, which must not keep it from looking at that set.
TEST(CompletionPort, ServesTheSetOfAWorkerInALongCallbackWhileAnotherIsIdle) {
    platform::CompletionPort port;
    if (!OpenForProcessors(port, 4, 2, 2)) GTEST_SKIP() << "needs two processors";
    std::optional<ReadySockets> ready;
    platform::IoOperation held;
    held.key = Takers::kHeld;
    {
        Takers takers(port, 2);
        // Longer than twice the time between two looks of a port that finds nothing: a load that
        // delays a wake-up can only let the port pass here.
        long rests = -1;
        auto since = std::chrono::steady_clock::now();
        EXPECT_TRUE(Eventually([&] {
            const long now = takers.Rests();
            if (now != rests) {
                rests = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since > 40ms;
        })) << "an idle port kept waking its workers";

        takers.Post(held);
        ASSERT_TRUE(Eventually([&] { return takers.Taken() == 1; }));
        ready.emplace(port, 2, 2);
        EXPECT_TRUE(Eventually([&] { return takers.Taken() == 3; }))
            << "a set waited for the worker in its callback";
        ready->Cancel(port);
    }
    port.Close();
}

TEST(CompletionPort, GivesTheSetOfAWorkerInALongCallbackItsShareWhileAnotherIsBusy) {
    constexpr int kWaiting = 300;
    platform::CompletionPort port;
    if (!OpenForProcessors(port, 4, 2, 2)) GTEST_SKIP() << "needs two processors";
    std::optional<ReadySockets> ready;
    platform::IoOperation held;
    held.key = Takers::kHeld;
    {
        // The other worker stays in its callback until the end.
        Takers holder(port, 1);
        holder.Post(held);
        ASSERT_TRUE(Eventually([&] { return holder.Taken() == 1; }));

        // Both sockets always have input: this thread's own set alone would keep it busy, and the
        // held worker's set must have its share all the same.
        ready.emplace(port, 2, 2, kWaiting);
        int taken[2] = {0, 0};
        while (std::max(taken[0], taken[1]) < kWaiting / 2) {
            platform::IoOperation* done = port.Wait();
            ASSERT_EQ(done->result, 1);
            ++taken[done->key - 2];
            ASSERT_EQ(port.Post(ready->SocketOf(done->key), done), 0);
        }
        EXPECT_GE(std::min(taken[0], taken[1]), kWaiting / 8)
            << "the held worker's set had a look now and then only";
        ready->Cancel(port);
    }
    port.Close();
}

TEST(CompletionPortDeathTest, StopsAPostToAKeyThatWasCancelled) {
    KMR_SKIP_WITHOUT_CHECKS();
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    platform::Socket socket;
    ASSERT_EQ(socket.Open(platform::Family::kIPv4, platform::Protocol::kUdp), 0);
    ASSERT_EQ(port.Associate(socket, 0), 0);
    port.Cancel(socket, 0);

    char buffer[16];
    platform::IoOperation receive;
    receive.kind = platform::IOCP_OP_RECV;
    receive.data = buffer;
    receive.size = sizeof(buffer);
    EXPECT_DEATH(port.Post(socket, &receive), "check failed");
    port.Close();
}

#endif

}  // namespace
}  // namespace kmr::test

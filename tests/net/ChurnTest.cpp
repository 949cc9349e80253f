#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "net/SocketTest.h"

namespace kmr::test {
namespace {

constexpr int kClientThreads = 6;
constexpr int kConnections = 150;
constexpr std::size_t kMaxBytes = 200'000;
/// Room for the clients and the ends that echo them, but not much more, so that ids are scarce.
constexpr int kFewSockets = 16;
/// As many workers as the ESB service's engine has, which a completion port spreads over several
/// groups of sockets on a machine of eight processors or more.
constexpr int kManyThreads = 16;
/// Beyond any id that an engine hands out.
constexpr unsigned kIdRange = 1 << 16;

/// How often each id has been handed out.
class IdTally {
public:
    void Note(unsigned sid) {
        ASSERT_LT(sid, kIdRange);
        ++m_counts[sid];
    }

    /// Whether every id but `except` that has been handed out at all has been so `times` times.
    bool EachAtLeast(int times, unsigned except) const {
        for (unsigned sid = 0; sid < kIdRange; ++sid) {
            const int count = m_counts[sid];
            if (count > 0 && count < times && sid != except) return false;
        }
        return true;
    }

    std::size_t Seen() const {
        return static_cast<std::size_t>(std::count_if(m_counts.begin(), m_counts.end(),
                                                      [](const auto& count) { return count > 0; }));
    }

private:
    std::vector<std::atomic<int>> m_counts = std::vector<std::atomic<int>>(kIdRange);
};

/// What all the handlers share.
struct Arena {
    KNetEngine& engine;
    const std::string pattern = Pattern(kMaxBytes);
    std::atomic<int> handlers{0};
    std::atomic<int> finished{0};
    std::atomic<std::size_t> echoed{0};
    std::atomic<bool> stopping{false};
    IdTally ids{};
};

/// Checks the engine's promises on one socket, which it closes after `quota` bytes. The accepting
/// end echoes them.
class Checker : public KSocketHandler {
public:
    Checker(Arena& arena, std::size_t quota, bool echoes)
        : m_arena(arena), m_nQuota(quota), m_bEchoes(echoes) {
        ++m_arena.handlers;
    }

    ~Checker() override {
        EXPECT_EQ(closes, hasSocket ? 1 : 0);
        --m_arena.handlers;
    }

    void OnConnect(unsigned /*sid*/, unsigned newSid, const char* /*ip*/, int /*port*/,
                   KRef<KSocketHandler>* newHandler) override {
        const Callback callback(*this);
        m_arena.ids.Note(newSid);
        const unsigned lot = m_random() % 16;
        if (lot == 0) return;
        if (lot == 1) m_arena.engine.CloseSocket(newSid);
        *newHandler = new Checker(m_arena, lot < 5 ? m_random() % kMaxBytes : kMaxBytes + 1, true);
    }

    void OnData(unsigned sid, const char* data, int len, const char* /*ip*/,
                int /*port*/) override {
        const Callback callback(*this);
        EXPECT_EQ(m_arena.pattern.compare(received, len, data, len), 0) << "at " << received;
        received += len;
        if (!m_bEchoes) m_arena.echoed += len;
        if ((m_bEchoes && m_arena.engine.Send(sid, data, len) != 0) || received >= m_nQuota)
            m_arena.engine.CloseSocket(sid);
    }

    void OnClose(unsigned /*sid*/, int reason) override {
        const Callback callback(*this);
        EXPECT_EQ(reason, 0);
        ++closes;
    }

    bool hasSocket = true;
    std::atomic<std::size_t> received{0};
    std::atomic<int> closes{0};

private:
    struct Callback {
        explicit Callback(Checker& owner) : checker(owner) {
            EXPECT_FALSE(checker.m_bInCallback.exchange(true)) << "callbacks overlap";
            EXPECT_EQ(checker.closes, 0) << "a callback after OnClose()";
        }
        ~Callback() { checker.m_bInCallback = false; }
        Checker& checker;
    };

    Arena& m_arena;
    const std::size_t m_nQuota;
    const bool m_bEchoes;
    std::atomic<bool> m_bInCallback{false};
    std::minstd_rand m_random;
};

/// Never started, so any callback but the OnClose() that follows CloseSocket() or a stop was meant
/// for an earlier socket of its id.
class Unstarted : public KSocketHandler {
public:
    explicit Unstarted(const Arena& arena) : m_arena(arena) {}

    void OnConnect(unsigned sid, unsigned /*newSid*/, const char* /*ip*/, int /*port*/,
                   KRef<KSocketHandler>* /*newHandler*/) override {
        ADD_FAILURE() << "socket " << sid << " got a connection of an earlier one";
    }
    void OnData(unsigned sid, const char* /*data*/, int /*len*/, const char* /*ip*/,
                int /*port*/) override {
        ADD_FAILURE() << "socket " << sid << " got data of an earlier one";
    }
    void OnClose(unsigned sid, int /*reason*/) override {
        EXPECT_TRUE(closing || m_arena.stopping) << "socket " << sid << " closed by an earlier one";
    }

    std::atomic<bool> closing{false};

private:
    const Arena& m_arena;
};

/// Creates a socket for `handler`, waiting while every id is taken. Returns KNE_INVALID_SID once
/// the engine stops.
unsigned CreateSocket(Arena& arena, const KRef<KSocketHandler>& handler) {
    for (;;) {
        int err = 0;
        const unsigned sid = arena.engine.CreateSocket(handler, &err);
        if (sid != KNE_INVALID_SID) {
            arena.ids.Note(sid);
            return sid;
        }
        if (err != KNE_ERR_NO_FREE_SID) return sid;
        std::this_thread::yield();
    }
}

/// Takes ids and closes them at once until the engine stops, so that an id comes round again
/// while completions of its last socket may still be on their way.
void RunRecycler(Arena& arena) {
    for (;;) {
        const KRef<Unstarted> socket = new Unstarted(arena);
        const unsigned sid = CreateSocket(arena, socket);
        if (sid == KNE_INVALID_SID) return;
        std::this_thread::yield();
        socket->closing = true;
        arena.engine.CloseSocket(sid);
    }
}

/// Makes connections until the engine stops. Every other one is closed from here, in mid-stream.
void RunClient(Arena& arena, int port, unsigned seed) {
    std::mt19937 random(seed);
    for (;; ++arena.finished) {
        const std::size_t size = 1 + random() % kMaxBytes;
        const KRef<Checker> checker = new Checker(arena, size, false);
        const unsigned sid = CreateSocket(arena, checker);
        if (sid == KNE_INVALID_SID) {
            checker->hasSocket = false;
            return;
        }
        arena.engine.StartTcpClient(sid, kLoopback, port, 60'000);
        for (std::size_t sent = 0, piece = 0; sent < size; sent += piece) {
            piece = std::min<std::size_t>(1 + random() % 30'000, size - sent);
            if (arena.engine.Send(sid, &arena.pattern[sent], static_cast<int>(piece)) != 0) break;
        }
        const std::size_t enough = random() % 2 ? random() % size : size;
        EXPECT_TRUE(Eventually([&] { return checker->closes > 0 || checker->received >= enough; }));
        arena.engine.CloseSocket(sid);
    }
}

class Churn : public EngineTest {
protected:
    /// Runs clients, and `recyclers` threads of RunRecycler(), until `done` holds, then stops the
    /// engine in mid-stream.
    void ChurnUntil(const std::function<bool()>& done, int recyclers = 0) {
        m_listener = m_engine.CreateSocket(new Checker(m_arena, 0, false));
        const int port = FreePort();
        EXPECT_EQ(m_engine.StartTcpServer(m_listener, kLoopback, port), 0);

        std::vector<std::thread> threads;
        threads.reserve(kClientThreads + recyclers);
        for (int i = 0; i < kClientThreads; ++i)
            threads.emplace_back(RunClient, std::ref(m_arena), port, i);
        for (int i = 0; i < recyclers; ++i) threads.emplace_back(RunRecycler, std::ref(m_arena));
        EXPECT_TRUE(Eventually(done, 3 * kPatience));
        m_arena.stopping = true;
        m_engine.StopEngine();
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(m_arena.handlers, 0);
    }

    Arena m_arena{m_engine};
    unsigned m_listener = KNE_INVALID_SID;
};
KMR_ON_BOTH_BACKENDS(Churn);

TEST_P(Churn, KeepsItsPromisesUnderLoadAndThroughAStop) {
    ChurnUntil([&] { return m_arena.finished >= kConnections; });
    EXPECT_GT(m_arena.echoed, kMaxBytes);
}

TEST_P(Churn, GivesAReusedIdNothingOfItsLastSocket) {
    ASSERT_EQ(m_engine.StartEngine(GetParam(), kFewSockets, kManyThreads), 0);
    // The engine keeps ids spare beyond the sockets, and they must come round too.
    ChurnUntil(
        [&] {
            return m_arena.ids.Seen() > std::size_t{kFewSockets} + 1 &&
                   m_arena.ids.EachAtLeast(3, m_listener);
        },
        1);
    EXPECT_GT(m_arena.finished, 0);
}

}  // namespace
}  // namespace kmr::test

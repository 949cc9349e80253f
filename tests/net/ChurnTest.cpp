#include <random>
#include <thread>

#include "net/SocketTest.h"

namespace kmr::test {
namespace {

constexpr int kClientThreads = 6;
constexpr int kConnections = 150;
constexpr std::size_t kMaxBytes = 200'000;

/// What all the handlers share.
struct Arena {
    KNetEngine& engine;
    const std::string pattern = Pattern(kMaxBytes);
    std::atomic<int> handlers{0};
    std::atomic<int> finished{0};
    std::atomic<std::size_t> echoed{0};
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

/// Makes connections until the engine stops. Every other one is closed from here, in mid-stream.
void RunClient(Arena& arena, int port, unsigned seed) {
    std::mt19937 random(seed);
    for (;; ++arena.finished) {
        const std::size_t size = 1 + random() % kMaxBytes;
        const KRef<Checker> checker = new Checker(arena, size, false);
        const unsigned sid = arena.engine.CreateSocket(checker);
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

class Churn : public EngineTest {};
KMR_ON_BOTH_BACKENDS(Churn);

TEST_P(Churn, KeepsItsPromisesUnderLoadAndThroughAStop) {
    Arena arena{m_engine};
    const int port = FreePort();
    const unsigned listener = m_engine.CreateSocket(new Checker(arena, 0, false));
    EXPECT_EQ(m_engine.StartTcpServer(listener, kLoopback, port), 0);

    std::vector<std::thread> clients;
    for (int i = 0; i < kClientThreads; ++i)
        clients.emplace_back(RunClient, std::ref(arena), port, i);
    EXPECT_TRUE(Eventually([&] { return arena.finished >= kConnections; }, 3 * kPatience));
    m_engine.StopEngine();
    for (std::thread& client : clients) client.join();

    EXPECT_EQ(arena.handlers, 0);
    EXPECT_GT(arena.echoed, kMaxBytes);
}

}  // namespace
}  // namespace kmr::test

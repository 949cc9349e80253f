/*
 * Tests ISession as a map from text keys to counted references, first from one thread with exact
 * counts, then from several at once. Entry counts its living instances and calls the map from its
 * destructor, so the tests see both leaked values and a removal that cannot bear being re-entered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <kmr/ISession.h>

namespace kmr::test {
namespace {

using Map = ISession<std::string, KRef<KRefObj>>;

/// A value that counts the living ones and, as it goes, uses the map that held it.
class Entry final : public KRefObj {
public:
    Entry(Map* map, std::string key) : m_pMap(map), m_strKey(std::move(key)) { ++alive; }
    // Were the map to drop a value while holding a lock that this look-up needs, the thread would
    // block here. The map pointer is not counted, so the map must outlive its entries.
    ~Entry() override {
        KRef<KRefObj> other;
        if (m_pMap) m_pMap->Get(m_strKey + "'", other);
        --alive;
    }

    static inline std::atomic<int> alive{0};

private:
    Map* const m_pMap;
    const std::string m_strKey;
};

std::string KeyOf(int i) {
    return "127.0.0.1:" + std::to_string(40000 + i) + ":" + std::to_string(i);
}

TEST(Session, HoldsEachKeyOnceAndHandsOutCountedReferences) {
    const KRef<Map> map = new Map;
    // More keys than stripes, so that many share one.
    constexpr int kKeys = 3000;
    for (int i = 0; i < kKeys; ++i)
        ASSERT_EQ(map->Add(KeyOf(i), new Entry(map.get(), KeyOf(i))), 0);
    const KRef<KRefObj> first = new Entry(nullptr, "first");
    EXPECT_EQ(map->Add(KeyOf(7), first), -1) << "the stored value stays";

    KRef<KRefObj> out = first;
    EXPECT_EQ(map->Get("absent", out), -1);
    EXPECT_EQ(out, first) << "a failed look-up leaves its output alone";
    ASSERT_EQ(map->Get(KeyOf(7), out), 0);
    EXPECT_NE(out, first);

    // The predicate is false for the stored value, so it stays, as the successful Del on the next
    // line shows.
    EXPECT_EQ(map->DelIf(KeyOf(7), [&](const KRef<KRefObj>& value) { return value == first; }), -1);
    EXPECT_EQ(map->Del(KeyOf(7)), 0);
    EXPECT_EQ(map->Del(KeyOf(7)), -1);
    // 2999 values are left in the map, `out` holds the removed one and `first` is the last: 3001.
    EXPECT_EQ(Entry::alive, kKeys + 1) << "a caller's reference keeps a removed value";
    out = nullptr;
    EXPECT_EQ(Entry::alive, kKeys);

    for (int i = 0; i < kKeys; i += 2) EXPECT_EQ(map->Del(KeyOf(i)), 0);
    EXPECT_EQ(map->Clear(), 0);
    EXPECT_EQ(Entry::alive, 1);
    EXPECT_EQ(map->Get(KeyOf(1), out), -1);
}

TEST(Session, ServesThreadsThatAddLookUpRemoveAndClearAtOnce) {
    const KRef<Map> map = new Map;
    constexpr int kKeys = 64;
    std::atomic<bool> stop{false};
    constexpr int kWriters = 4;
    std::vector<std::thread> threads;
    threads.reserve(kWriters + 1);
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; !stop; ++round) {
                // 7 and 64 share no factor, so each writer visits all 64 keys, from its own start.
                const std::string key = KeyOf((round * 7 + t) % kKeys);
                map->Add(key, new Entry(map.get(), key));
                // Held past its removal by another thread.
                KRef<KRefObj> held;
                map->Get(key, held);
                if (round % 3 == t % 3) map->Del(key);
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round) map->Clear();
        stop = true;
    });
    for (std::thread& thread : threads) thread.join();
    // Writers may have added values after the last Clear of the other thread.
    map->Clear();
    EXPECT_EQ(Entry::alive, 0);
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the counted references, the object pool and the atomic integer on which shared ownership
 * rests. The node type counts its living instances in a global, so a test can see when objects are
 * made and deleted, and it counts its resets to show when the pool takes one back. Each test of
 * references or pools has to end with no node alive.
 */
#include <gmock/gmock.h>

#include <climits>
#include <thread>
#include <vector>

#include <kmr/KAtomic.h>
#include <kmr/KRefPool.h>

namespace kmr::test {
namespace {

std::atomic<int> g_alive{0};

struct Node : virtual KRefObj {
    explicit Node(int = 0, int = 0, int = 0) { ++g_alive; }
    Node(const Node& other) : KRefObj(other) { ++g_alive; }
    Node& operator=(const Node&) = default;
    ~Node() override { --g_alive; }

    void Reset() override { ++resets; }

    int resets = 0;
    KRef<Node> next;
};

using Pool = KRefPool<Node>;

class Ref : public testing::Test {
    // The exchange also sets the counter back, so a leak in one test doesn't fail the next ones.
    void TearDown() override { EXPECT_EQ(g_alive.exchange(0), 0) << "objects have leaked"; }
};

TEST_F(Ref, TheLastHolderDeletesTheObject) {
    auto* node = new Node;
    EXPECT_EQ(node->GetRefCount(), 0);
    KRef<Node> first = node;
    KRef<KRefObj> second = first;
    first = node;
    EXPECT_EQ(node->GetRefCount(), 2);

    first = nullptr;
    // Assigns the object that this reference alone holds; releasing the old pointer before taking
    // the new one would delete it.
    second = second.get();
    EXPECT_EQ(g_alive, 1);
    second = nullptr;
    EXPECT_EQ(g_alive, 0);
}

// The node's count is zero, so a temporary reference made for the comparison would raise it to
// one, drop it again and delete the node.
TEST_F(Ref, ComparingWithAPointerLeavesAnObjectThatNothingHoldsAlone) {
    auto* node = new Node;
    const KRef<Node> empty;
    EXPECT_FALSE(empty == node || node == empty);
    EXPECT_TRUE(empty != node && node != empty);
    ASSERT_EQ(g_alive, 1);

    const KRef<Node> holder = node;
    EXPECT_TRUE(holder == node && node == holder);
    EXPECT_FALSE(holder != node || node != holder);
    EXPECT_EQ(node->GetRefCount(), 1);
}

TEST_F(Ref, CanBeAssignedWhatOnlyItsOldObjectHolds) {
    KRef<Node> head = new Node;
    head->next = new Node;
    head->next->next = new Node;

    // The source lies inside the object that the assignment releases, so the new object must be
    // held before the old one is let go.
    head = head->next;
    EXPECT_EQ(g_alive, 2);
    head = head->next.get();
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(head->GetRefCount(), 1);
}

TEST_F(Ref, APoolRefillsToHalfAndTrimsToHalf) {
    const KRef<Pool> pool = new Pool;
    std::vector<KRef<Node>> out{pool->Get()};
    // An empty pool makes 128 spares and the one it hands out.
    EXPECT_EQ(g_alive, 129);
    EXPECT_EQ(out[0]->resets, 0);

    while (out.size() < 2 * 129) out.push_back(pool->Get());
    out.resize(2);
    // Two batches of 129 were out and 256 came back, which the pool still keeps. The next return
    // goes beyond that, and it trims its spares to 128.
    EXPECT_EQ(g_alive, 256 + 2);
    out.resize(1);
    EXPECT_EQ(g_alive, 128 + 1);
}

TEST_F(Ref, APoolResetsAndHandsOutTheLatestReturn) {
    const KRef<Pool> pool = new Pool;
    KRef<Node> first = pool->Get();
    KRef<Node> second = pool->Get();
    const Node* latest = first.get();
    second = nullptr;
    first = nullptr;

    const KRef<Node> again = pool->Get();
    EXPECT_EQ(again.get(), latest);
    EXPECT_EQ(again->resets, 1);
    EXPECT_EQ(again->GetRefCount(), 1);
}

TEST_F(Ref, APoolTakesBackOnlyWhatItMadeAndLivesUntilThatReturns) {
    // The only reference to the pool ends with this statement; from then on the node it handed out
    // keeps it alive.
    KRef<Node> original = KRef<Pool>(new Pool)->Get();
    KRef<Node> copied = new Node(*original);
    KRef<Node> assigned = new Node;
    *assigned = *original;
    *original = *assigned;
    EXPECT_EQ(copied->GetRefCount(), 1);
    // The pool's 129 and the two made here. Neither copying nor assigning passes on the count or
    // the tie to the pool.
    EXPECT_EQ(g_alive, 131);

    copied = nullptr;
    assigned = nullptr;
    EXPECT_EQ(g_alive, 129) << "a copy is deleted at its end";
    original = nullptr;
    EXPECT_EQ(g_alive, 0) << "the pool's own object kept it";
}

TEST_F(Ref, ThreadsShareAnObjectAndAPool) {
    const KRef<Pool> pool = new Pool;
    const KRef<Node> shared = new Node;
    const auto churn = [&] {
        for (int round = 0; round < 10; ++round) {
            // More than the 256 spares a pool keeps, so every round goes through both refilling
            // and trimming.
            std::vector<KRef<Node>> out(300);
            for (auto& node : out) {
                node = pool->Get();
                EXPECT_FALSE(std::exchange(node->next, shared)) << "handed out twice";
            }
            // Reset doesn't clear this field, so it must be empty before the node returns, or the
            // check above would fail for the next holder.
            for (auto& node : out) node->next = nullptr;
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_EQ(pool->GetRefCount(), 1);
}

TEST(Atomic, ArithmeticGivesTheNewValueAndExchangesTheOld) {
    KAtomic value;
    EXPECT_EQ(value.Inc(), 1);
    EXPECT_EQ(value.Sub(2), -1);
    EXPECT_EQ(value.Add(5), 4);
    // The new value comes first and the expected one second: 4 is not 3, so nothing changes. After
    // Dec the value is 3, and the same call stores 5 and returns 3.
    EXPECT_EQ(value.XchgCmp(5, 3), 4);
    EXPECT_EQ(value.Dec(), 3);
    EXPECT_EQ(value.XchgCmp(5, 3), 3);
    EXPECT_EQ(value.Xchg(INT_MAX), 5);
    // Going past the largest value wraps round to the smallest.
    EXPECT_EQ(value.Inc(), INT_MIN);
}

}  // namespace
}  // namespace kmr::test

/*
 * Exercises the worker-thread queue and its variant with three levels of urgency: limits, order,
 * stopping, restarting and destruction. Probe adds a gate and a journal to either queue. A hold
 * message keeps a worker at the gate, so the messages behind it stay queued and can be counted
 * without a race; opening the gate lets them through, and the journal records the order in which
 * they were processed.
 */
#include <gmock/gmock.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <functional>
#include <numeric>
#include <string>
#include <thread>

#include <kmr/KMessageQueue.h>

#include "support/Gate.h"
#include "support/Journal.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

/// The type of a message that keeps its worker at the gate.
constexpr int kHold = -1;

template <class Base>
class Probe : public Base {
public:
    using Base::Base;
    // Stops here, while the gate, the journal and this class's processMsg still exist; in the
    // base's destructor the worker could still be using them.
    ~Probe() override { this->Stop(); }

    // The level is passed on only when given, so one helper fits both queues. The local reference
    // ends on return, so an accepted message lives by the queue's own reference.
    template <class... Level>
    int Push(int type, Level... level) {
        const KRef<KMessage> msg = new KMessage(type);
        return this->PushMsg(msg.get(), level...);
    }

    Gate gate;
    Journal<int> processed;

private:
    void processMsg(KMessage* msg) override {
        if (msg->GetType() == kHold) return gate.Pass();
        processed.Add(msg->GetType());
    }
};

using Queue = Probe<KMessageQueue>;
using PriorityQueue = Probe<KMessageQueueEx>;

/// A message that runs the test's code when its last reference goes.
struct Farewell : KMessage {
    explicit Farewell(std::function<void()> action) : onDestroy(std::move(action)) {}
    // Runs on whichever thread drops the last reference, which lets a test act at that very
    // moment.
    ~Farewell() override { onDestroy(); }

    std::function<void()> onDestroy;
};

TEST(MessageQueue, RefusesWhenStoppedOrFullAndKeepsItsMessagesForTheNextStart) {
    // One worker, and room for two waiting messages.
    Queue queue(1, 2);
    EXPECT_EQ(queue.Push(0), -1);
    queue.Start();
    EXPECT_EQ(queue.Push(kHold), 0);
    // From here the worker holds its message outside the queue, so both places are free.
    ASSERT_TRUE(queue.gate.AwaitArrivals(1));
    queue.Start();  // neither waits for the worker nor adds one

    EXPECT_EQ(queue.Push(1), 0);
    EXPECT_EQ(queue.Push(2), 0);
    const KRef<KMessage> refused = new KMessage(3);
    EXPECT_EQ(queue.PushMsg(refused.get()), -2);
    // A refused message must not keep a reference of the queue's, or it would leak.
    EXPECT_EQ(refused->GetRefCount(), 1);

    // Only marks the queue as stopped, without waiting, so it may be called while the worker
    // stands at the gate. Stop waits for the worker, which is why the gate is opened first.
    queue.SignalStop();
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(queue.Push(4), -1);
    queue.gate.Open();
    queue.Stop();
    EXPECT_EQ(queue.QueueSize(), 2);

    queue.Start();
    EXPECT_THAT(queue.processed.Await(2), ElementsAre(1, 2));
    queue.SignalStop();
    // Starts again without a Stop in between, when the old worker may not have ended yet; the
    // queue must still come up and take messages.
    queue.Start();
    EXPECT_EQ(queue.Push(5), 0);
    EXPECT_THAT(queue.processed.Await(3), ElementsAre(1, 2, 5));
}

TEST(MessageQueue, RunsAllWorkersSideBySideAndDeliversEachMessageOnce) {
    constexpr int kWorkers = 4;
    constexpr int kTotal = 2000;
    Queue queue(kWorkers, kTotal);
    queue.Start();
    for (int i = 0; i < kWorkers; ++i) queue.Push(kHold);
    // Four arrivals at a closed gate prove that four workers are inside processMsg at once.
    ASSERT_TRUE(queue.gate.AwaitArrivals(kWorkers));
    queue.gate.Open();

    // One thread pushes the even numbers and the other the odd ones. The limit equals the total,
    // so no push may be refused.
    const auto pushHalf = [&](int first) {
        for (int type = first; type < kTotal; type += 2) EXPECT_EQ(queue.Push(type), 0);
    };
    std::thread other(pushHalf, 1);
    pushHalf(0);
    other.join();

    std::vector<int> expected(kTotal);
    std::iota(expected.begin(), expected.end(), 0);
    // The order among several workers is open, so the entries are sorted; a lost or repeated
    // message would still show.
    EXPECT_THAT(queue.processed.Await(kTotal), testing::WhenSorted(expected));
}

TEST(MessageQueue, NeitherDeliveryNorStoppingSitsOutAWait) {
    constexpr int kRounds = 30;
    Queue queue(4);
    const Stopwatch watch;
    for (int round = 1; round <= kRounds; ++round) {
        queue.Start();
        KThread::SleepMs(2);  // lets the workers begin their wait of half a second
        queue.Push(round);
        queue.processed.Await(round);
        queue.Stop();
    }
    // If each round sat out one wait of 500 ms, 30 rounds would take 15 seconds, above this limit
    // of 12.
    EXPECT_LT(watch.Elapsed(), kRounds * 400ms);
}

TEST(MessageQueue, DestructionDropsWaitingMessagesAndJoinsTheWorker) {
    struct Busy : KMessageQueue {
        explicit Busy(std::function<void()> work) : m_work(std::move(work)) {}
        // Works on a copy, since the members go before the worker is joined.
        void processMsg(KMessage* /*msg*/) override {
            const auto work = m_work;
            work();
        }
        std::function<void()> m_work;
    };
    Gate gate;
    std::atomic<int> finished{0};
    KRef<KMessageQueue> queue = new Busy([&] {
        gate.Pass();
        ++finished;
    });
    queue->Start();
    queue->PushMsg(new KMessage);
    ASSERT_TRUE(gate.AwaitArrivals(1));
    // Never processed: the worker is still at the gate, and only the destruction of this message
    // opens it. The queue's destructor must therefore drop waiting messages before it joins the
    // worker, or it would hang.
    queue->PushMsg(new Farewell([&] { gate.Open(); }));

    queue = nullptr;
    // Checked without waiting, since the worker has been joined by now.
    EXPECT_EQ(finished, 1);
}

#ifndef _WIN32  // pthreads reads a thread's name back only on Linux
TEST(MessageQueue, NamesItsWorkersUntilItIsStopped) {
    struct NamedQueue : KMessageQueue {
        using KMessageQueue::KMessageQueue;

        // Waits for the other worker, so that each takes one message.
        void processMsg(KMessage* /*msg*/) override {
            // Linux keeps 15 characters and a NUL, so "fourteen-chars_0" loses its digit. Without
            // a name the workers inherit that of the thread that starts them.
            char name[16];
            pthread_getname_np(pthread_self(), name, sizeof(name));
            names.Add(name);
            // The name is added first, so the count turns even only when the second worker has
            // come too; until then the first cannot take the other message.
            EXPECT_TRUE(Eventually([this] { return names.Size() % 2 == 0; }));
        }

        Journal<std::string> names;
    } queue(2);

    std::size_t count = 0;
    for (const char* name : {"io", "fourteen-chars", static_cast<const char*>(nullptr)}) {
        queue.SetThreadName(name);
        queue.Start();
        for (int i = 0; i < 2; ++i) queue.PushMsg(new KMessage);
        queue.names.Await(count += 2);
        queue.Stop();
    }
    EXPECT_THAT(queue.names.Entries(),
                testing::UnorderedElementsAre("io_0", "io_1", "fourteen-chars_", "fourteen-chars_",
                                              "kmr_tests", "kmr_tests"));
}
#endif

TEST(MessageQueue, MayBeReleasedInItsOwnProcessMsgEvenWhileItStarts) {
    /// Carries the last reference to the queue that handles it.
    struct Ticket : KMessage {
        KRef<KMessageQueue> queue;
    };
    struct Releasing : KMessageQueue {
        explicit Releasing(std::atomic<int>& count) : KMessageQueue(8), gone(count) {}
        // Runs on a worker thread here, so Stop is called by a thread that it must not try to
        // join.
        ~Releasing() override {
            Stop();
            ++gone;
        }
        // Drops the last reference, so the queue is destroyed inside its own call and nothing
        // after this may touch it.
        void processMsg(KMessage* msg) override { static_cast<Ticket*>(msg)->queue = nullptr; }
        std::atomic<int>& gone;
    };

    // The ticket is pushed as soon as the queue runs, while Start() may be starting the others.
    constexpr int kRounds = 20;
    std::atomic<int> gone{0};
    for (int round = 0; round < kRounds; ++round) {
        KRef<Ticket> ticket = new Ticket;
        // A plain pointer, so that the ticket has the only reference. The queue may be released
        // before Start returns, and Start has to cope with that.
        KMessageQueue* queue = new Releasing(gone);
        ticket->queue = queue;
        std::thread sender([queue, ticket = std::move(ticket)] {
            while (queue->PushMsg(ticket.get()) != 0) std::this_thread::yield();
        });
        queue->Start();
        sender.join();
    }
    // The destructors run on the workers, so their count is awaited.
    EXPECT_TRUE(Eventually([&] { return gone == kRounds; }));
}

TEST(MessageQueueEx, ServesTheMostUrgentLevelFirstOnItsOneWorker) {
    PriorityQueue queue(4, 2);
    // On a stopped queue this gives -1 even for an invalid level; once it runs, the same level
    // gives -2.
    EXPECT_EQ(queue.Push(0, _EnumQueueLevel_{3}), -1);
    queue.Start();
    queue.Push(kHold, QUEUE_LEVEL_LOW);
    // One held message is enough to stop all delivery, since this queue has a single worker.
    ASSERT_TRUE(queue.gate.AwaitArrivals(1));

    // The tens digit is the level, 0 the most urgent: 21 goes to level 2, the low one.
    for (const int type : {20, 10, 0, 21, 1, 11}) {
        EXPECT_EQ(queue.Push(type, static_cast<_EnumQueueLevel_>(type / 10)), 0);
    }
    // Each level has its own limit of two, so this one is full with 10 and 11 while the queue as a
    // whole holds six.
    EXPECT_EQ(queue.Push(12, QUEUE_LEVEL_NORMAL), -3);
    EXPECT_EQ(queue.Push(30, _EnumQueueLevel_{3}), -2);
    EXPECT_EQ(queue.QueueSize(), 6);

    queue.gate.Open();
    // Within a level the order of pushing is kept.
    EXPECT_THAT(queue.processed.Await(6), ElementsAre(0, 1, 10, 11, 20, 21));
}

TEST(MessageQueueEx, CanBeClearedAndDrainedByHandWhenStopped) {
    PriorityQueue queue;
    queue.Start();
    queue.Push(kHold, QUEUE_LEVEL_HIGH);
    ASSERT_TRUE(queue.gate.AwaitArrivals(1));
    int sizeSeenByDropped = 0;
    queue.Push(2, QUEUE_LEVEL_LOW);
    // Asks the queue for its size while being dropped, so ClearMsg must already have taken it out,
    // and must not destroy it under a lock that QueueSize needs too. The two left are 2 and 0.
    queue.PushMsg(new Farewell([&] { sizeSeenByDropped = queue.QueueSize(); }), QUEUE_LEVEL_NORMAL);
    queue.Push(0, QUEUE_LEVEL_HIGH);
    // Signalled before the gate opens, so that the worker ends after its held message and leaves
    // the rest in the queue.
    queue.SignalStop();
    queue.gate.Open();

    EXPECT_EQ(queue.ClearMsg(_EnumQueueLevel_{3}), -1);
    EXPECT_EQ(queue.ClearMsg(QUEUE_LEVEL_NORMAL), 0);
    EXPECT_EQ(sizeSeenByDropped, 2);

    // Processes one message on the calling thread, the most urgent first, and returns 1, or 0 when
    // none is left.
    EXPECT_EQ(queue.HeartBeat(), 1);
    EXPECT_THAT(queue.processed.Entries(), ElementsAre(0));
    EXPECT_EQ(queue.HeartBeat(), 1);
    EXPECT_EQ(queue.HeartBeat(), 0);
    EXPECT_THAT(queue.processed.Entries(), ElementsAre(0, 2));
}

}  // namespace
}  // namespace kmr::test

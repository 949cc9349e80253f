/*
 * Sends messages between modules and checks the order in which their callbacks run, the result
 * codes of refused sends, and how long routes, timers and queues keep a module alive. Three relays
 * write into one shared journal from their workers, and a test reads it once the message is held
 * by nobody but itself. The lifetime tests instead park a callback at a gate, drop the test's own
 * reference, open the gate and wait for a flag that the dying module sets.
 */
#include <gmock/gmock.h>

#include <string>

#include <kmr/KModule.h>

#include "support/Gate.h"
#include "support/Journal.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

/// Notes what arrives. It forwards requests when it has a next module, and else does the default.
struct Relay : KModule {
    Relay(std::string ownName, Journal<std::string>& journal)
        : name(std::move(ownName)), events(journal) {}

    // The entry is added before the message moves on, because the next module may handle it on
    // another thread at once and its entry has to come later.
    void OnMessage(KModuleMessage* msg) override {
        events.Add("request at " + name);
        if (!next) return KModule::OnMessage(msg);
        SendMessageA(msg, next);
    }

    // The base call carries the reply on to the module before this one; without it the reply would
    // end here.
    void OnReplyMessage(KModuleMessage* msg) override {
        events.Add("reply at " + name);
        KModule::OnReplyMessage(msg);
    }

    // The timer is closed before the entry is added, so a test that sees the entry knows that the
    // close has already been made.
    void OnTimeout(unsigned timerId) override {
        CloseTimer(timerId);
        events.Add("timer " + std::to_string(timerId) + " at " + name);
    }

    const std::string name;
    Journal<std::string>& events;
    // Not owned. Set it before a message is sent, since the worker reads it without a lock.
    KModule* next = nullptr;
};

class Module : public testing::Test {
protected:
    void SetUp() override {
        // The list holds copies of the references, which raise each count only until the loop
        // ends; tests can therefore count from one.
        for (const auto& module : {m_a, m_b, m_c}) module->Start();
    }

    void TearDown() override {
        for (const auto& module : {m_a, m_b, m_c}) module->Stop();
    }

    /// Everything that has happened by the time no queue and no worker holds `msg` any more.
    std::vector<std::string> Journey(const KRef<KModuleMessage>& msg) {
        // The one remaining reference is the caller's, so a test must hold its message through
        // exactly one KRef.
        EXPECT_TRUE(Eventually([&] { return msg->GetRefCount() == 1; }));
        return m_events.Entries();
    }

    // Declared before the relays and so destroyed after them, as they keep a reference to it.
    Journal<std::string> m_events;
    const KRef<Relay> m_a = new Relay("a", m_events);
    const KRef<Relay> m_b = new Relay("b", m_events);
    const KRef<Relay> m_c = new Relay("c", m_events);
};

TEST_F(Module, AReplyWalksTheRouteBack) {
    m_b->next = m_c.get();
    const KRef<KModuleMessage> msg = new KModuleMessage(nullptr);
    EXPECT_EQ(m_a->SendMessageA(msg.get(), m_b.get()), 0);
    EXPECT_THAT(Journey(msg),
                ElementsAre("request at b", "request at c", "reply at b", "reply at a"));
}

// Both the constructor and the send put the first module on the route, so the reply stops there
// two times.
TEST_F(Module, ASenderNamedAtConstructionGetsTheReplyTwice) {
    const KRef<KModuleMessage> msg = new KModuleMessage(m_a.get());
    m_a->SendMessageA(msg.get(), m_b.get());
    EXPECT_THAT(Journey(msg), ElementsAre("request at b", "reply at a", "reply at a"));

    m_a->SendMessageA(msg.get(), m_c.get());
    // Entries 0 to 2 come from the first journey, so index 3 is the first entry of the second.
    EXPECT_EQ(Journey(msg).at(3), "request at c") << "sent again, a reply is a request";
}

TEST_F(Module, AReportIsNotAnsweredAndAForeignMessageIsDropped) {
    // An entry for this message would break the match below, which allows just the one for the
    // report.
    m_b->PushMsg(new KMessage);
    const KRef<KModuleMessage> msg = new KModuleMessage(m_a.get());
    EXPECT_EQ(m_a->SendReport(msg.get(), m_b.get()), 0);
    EXPECT_THAT(Journey(msg), ElementsAre("request at b"));
}

TEST_F(Module, PassesOnTheRefusalOfARequestOrAReply) {
    const KRef<KModule> stopped = new KModule;
    // Started, yet it refuses with -2, whereas the module that was never started refuses with -1;
    // the code thus tells which target refused.
    const KRef<KModule> full = new KModule(1, 0);
    full->Start();

    const KRef<KModuleMessage> msg = new KModuleMessage(nullptr);
    EXPECT_EQ(stopped->SendMessageA(msg.get(), full.get()), -2);
    EXPECT_EQ(full->SendMessageA(msg.get(), stopped.get()), -1);

    const KRef<KModuleMessage> copy = new KModuleMessage(*msg);
    // One reference is the test's own and one comes from each of the two messages, because a
    // refused send still leaves its sender on the route and a copy takes the route along.
    EXPECT_EQ(stopped->GetRefCount(), 3) << "each route holds its modules";
    // The route unwinds from its end: the full module refuses with -2, then the stopped one with
    // -1, and an empty route gives 0 however often it is asked.
    for (const int result : {-2, -1, 0, 0}) EXPECT_EQ(m_a->ReplyMessage(copy.get()), result);
}

TEST_F(Module, IsHeldByItsTimersUntilTheyAreClosed) {
    const unsigned idle = m_a->CreateTimer();
    EXPECT_EQ(m_a->StartTimer(m_a->CreateTimer(), 1), 0);
    EXPECT_THAT(m_events.Await(1), ElementsAre("timer 1 at a"));
    // Two means the fixture's reference and the idle timer's. The wait is needed because the fired
    // timer may let go only after its callback has returned.
    EXPECT_TRUE(Eventually([&] { return m_a->GetRefCount() == 2; }));

    EXPECT_EQ(m_a->CloseTimer(idle), 0);
    EXPECT_EQ(m_a->GetRefCount(), 1);
}

/// As the first base of a module, it notes when all of the module has gone.
struct Witness {
    ~Witness() { gone = true; }
    std::atomic<bool>& gone;
};

TEST(ModuleLifetime, MayBeReleasedWhileAClosedTimerStillFires) {
    struct Watched : Witness, KModule {
        Watched(std::atomic<bool>& flag, Gate& held) : Witness{flag}, gate(held) {}
        void OnTimeout(unsigned /*timerId*/) override { gate.Pass(); }
        Gate& gate;
    };

    Gate gate;
    std::atomic<bool> gone{false};
    KRef<KModule> module = new Watched(gone, gate);
    const unsigned id = module->CreateTimer();
    module->StartTimer(id, 1);
    ASSERT_TRUE(gate.AwaitArrivals(1));

    module->CloseTimer(id);
    module = nullptr;
    // This can't race: the callback is still parked at the gate, and the firing timer keeps the
    // module until it returns.
    EXPECT_FALSE(gone);
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return gone.load(); }));
}

// The message's route holds the module too, so destruction happens inside the worker's own
// callback, where waiting for that worker to end would never finish.
TEST(ModuleLifetime, MayBeReleasedOnItsOwnWorker) {
    struct Watched : Witness, KModule {
        Watched(std::atomic<bool>& flag, Gate& held) : Witness{flag}, gate(held) {}
        void OnMessage(KModuleMessage* msg) override {
            gate.Pass();
            KModule::OnMessage(msg);  // the reply to itself drops the last reference
        }
        Gate& gate;
    };

    Gate gate;
    std::atomic<bool> gone{false};
    KRef<KModule> module = new Watched(gone, gate);
    module->Start();
    ASSERT_EQ(module->SendMessageA(new KModuleMessage(nullptr), module.get()), 0);
    ASSERT_TRUE(gate.AwaitArrivals(1));

    module = nullptr;
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return gone.load(); }));
}

TEST(ModuleLifetime, AStoppedModuleIsNotHeldByTheMessagesThatWaitInItsQueue) {
    struct Watched : Witness, KModule {
        Watched(std::atomic<bool>& flag, Gate& held, Journal<std::string>& journal)
            : Witness{flag}, gate(held), events(journal) {}
        void OnMessage(KModuleMessage* msg) override {
            events.Add("request");
            gate.Pass();
            KModule::OnMessage(msg);
        }
        void OnReplyMessage(KModuleMessage* msg) override {
            events.Add("reply");
            KModule::OnReplyMessage(msg);
        }
        Gate& gate;
        Journal<std::string>& events;
    };

    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted);
        Gate gate;
        Journal<std::string> events;
        std::atomic<bool> gone{false};
        KRef<KModule> module = new Watched(gone, gate, events);
        module->Start();
        // The first request holds the only worker, so that the second one still waits at the stop.
        ASSERT_EQ(module->SendMessageA(new KModuleMessage(nullptr), module.get()), 0);
        const KRef<KModuleMessage> waiting = new KModuleMessage(nullptr);
        ASSERT_EQ(module->SendMessageA(waiting.get(), module.get()), 0);
        ASSERT_TRUE(gate.AwaitArrivals(1));
        // The signal has to come before the gate opens, or the worker would go on to take the
        // second request.
        module->SignalStop();
        gate.Open();
        module->Stop();
        // Only the second request is left; the first one's reply, sent after the signal, was
        // refused and not queued.
        ASSERT_EQ(module->QueueSize(), 1);
        // If the queued request still held the module, the module would own the queue, the queue
        // the message and the message the module, and none would ever be freed.
        EXPECT_EQ(module->GetRefCount(), 1);

        if (restarted) {
            module->Start();
            // The first entry dates from before the stop; the restart adds the waiting request and
            // its reply.
            EXPECT_THAT(events.Await(3), ElementsAre("request", "request", "reply"));
        }
        module = nullptr;
        EXPECT_TRUE(Eventually([&] { return gone.load(); }));
        // Dropped with the module, the waiting request no longer names it.
        const KRef<KModule> other = new KModule;
        EXPECT_EQ(other->ReplyMessage(waiting.get()), 0);
        EXPECT_EQ(waiting->GetRefCount(), 1);
    }
}

}  // namespace
}  // namespace kmr::test

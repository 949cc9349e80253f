/*
 * Checks what a handler does with its messages: the map from name and action to a member, refusal
 * at registration, worker threads, the limit of the queue, parked messages with deadlines, and
 * timers. The first tests mostly use a bus that does not run, so that pushes and time-outs happen
 * on the test's own thread. The HandlerThreads tests then repeat the threaded behaviour once with
 * the bus's drivers and once with workers of the handler. Callbacks often use locals of a test, so
 * those tests shut the bus down before they return.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <thread>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// Less than the 5 and 20 seconds after which drivers and workers wake by themselves.
constexpr auto kWithoutAWakeUp = 4s;

class Twice : public KMsgHandler {
    KMR_DECLARE_HANDLER(Twice);
    void OnAny(KMsg* /*msg*/) {}
};

// The second entry has the same name under the same action, so building the map fails and
// AddHandler refuses the handler.
KMR_DEFINE_HANDLER(Twice) {
    map.Request("Same", &Twice::OnAny);
    map.Request("Same", &Twice::OnAny);
}

class FailingReader : public IProfiles {
    int OnRead() override { return 7; }
};

KRef<KMsg> DueIn(unsigned ms, const char* name, const char* extra = "") {
    KRef<KMsg> msg = NewMsg(name, extra);
    // These messages are parked directly and do not pass through Request(), so the action by which
    // the map finds the member is set here.
    msg->m_actType = KMSG_ACTION_REQUEST;
    msg->SetTimeout(ms);
    return msg;
}

TEST(Handler, EachClassHasItsOwnNameAndType) {
    const KRef<ESBParser> parser = new ESBParser;
    EXPECT_STREQ(parser->GetHandlerName(), "ESBParser");
    EXPECT_EQ(parser->GetClassType(), ESBParser::GetClassTypeST());
    // A set drops duplicates, so a size of 6 proves that no two classes share a type.
    const std::set types{KMsg::GetClassTypeST(),       ESBParser::GetClassTypeST(),
                         ESBService::GetClassTypeST(), PluginHandler::GetClassTypeST(),
                         Probe::GetClassTypeST(),      Twice::GetClassTypeST()};
    EXPECT_EQ(types.size(), 6u);
}

TEST(Handler, TheMapChoosesTheMemberByNameAndAction) {
    const LogCapture log;
    Notes notes;
    BoundBus bus;
    bus.AddProbe(notes)->SetID(1);

    const struct {
        const char* name;
        // A pointer to the member that pushes, so that each row picks its action along with its
        // name.
        int (KMsg::*push)(bool);
        int result;
    } cases[] = {
        {"Work", &KMsg::Request, 0}, {"Work", &KMsg::Ack, 0},        {"Work", &KMsg::Response, 0},
        {"Plain", &KMsg::Ack, -1},   {"Plain", &KMsg::Response, -1}, {"work", &KMsg::Request, -1},
    };
    for (const auto& [name, push, result] : cases) {
        const KRef<KMsg> msg = NewMsg(name);
        // Addressed by id, the message brings back the handler's own result. Routed by name, the
        // -1 of "Plain" with Ack would be lost, since the results of subscribers do not count.
        msg->SetDstID(1);
        EXPECT_EQ(((*msg).*push)(true), result) << name;
    }
    EXPECT_THAT(notes.Entries(), ElementsAre("p:work", "p:ack", "p:reply"));
    EXPECT_THAT(log.Text(),
                HasSubstr("KMsgHandler[Probe] can not process Msg[KMsg] MsgName[Plain]"));
}

TEST(Handler, IsRefusedForARepeatedNameOrAFailingReaderOrHook) {
    const LogCapture log;
    Notes notes;
    BoundBus bus;
    EXPECT_EQ(bus.AddHandler(new Twice), -1);
    // A refused handler must leave no subscription behind, not even for the name whose first entry
    // succeeded.
    EXPECT_EQ(NewMsg("Same")->Request(true), -1);

    const KRef<Probe> probe = new Probe(notes);
    probe->AddProfiles(new FailingReader);
    EXPECT_EQ(bus.AddHandler(probe), -1);
    // Without a function map, the reader's positive failure would read as the id of a handler.
    const KRef<KMsgHandler> plain = new KMsgHandler;
    plain->AddProfiles(new FailingReader);
    EXPECT_EQ(bus.AddHandler(plain), -1);
    // Takes the failing reader away, so that the next attempt gets as far as the hook. The hook's
    // -5 comes back unchanged, whereas the reader's 7 became -1.
    probe->AddProfiles(nullptr);
    probe->onHook = [](const std::string&) { return -5; };
    EXPECT_EQ(bus.AddHandler(probe), -5);
    EXPECT_EQ(NewMsg("Work")->Request(true), -1);

    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr("[KMsgHandlerTest.cpp:"));
    EXPECT_THAT(text, HasSubstr("INSERT_INTO_FUNC_MAP[Same] failed, m_mapHandlerFuncs_Request"));
    EXPECT_THAT(text, HasSubstr("InitHandler failed, className[Probe]"));
    EXPECT_THAT(text, HasSubstr(Gbk("服务[Twice] InitHandler failed")));
}

TEST(Handler, TakesUpTo32WorkersUntilItRunsAndLosesThemAtShutDown) {
    Notes notes;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes, "p", 32);
    EXPECT_EQ(probe->SetThreadNum(33), -1);
    EXPECT_EQ(probe->SetThreadNum(-1), -1);
    ASSERT_TRUE(bus.Run());
    EXPECT_EQ(probe->SetThreadNum(1), -1);

    // No message may wait behind a busy worker while others are idle.
    std::atomic<int> inside{0};
    // Each call holds its worker until all 32 are inside. If one message were queued behind a busy
    // worker, the count would stop at 31 or less and the wait would run out.
    probe->onWork = [&](KMsg*) {
        ++inside;
        EXPECT_TRUE(Eventually([&] { return inside == 32; }, 15s));
    };
    for (int i = 0; i < 32; ++i) NewMsg("Work")->Request(false);
    EXPECT_TRUE(Eventually([&] { return inside == 32; }));

    EXPECT_EQ(bus.AntinitKernel(), 0);
    // Shutdown sets the number back to 0, so a handler that is registered again has to ask for its
    // workers again.
    EXPECT_EQ(probe->GetThreadNum(), 0);
}

TEST(Handler, AFullQueueRefusesMessages) {
    const LogCapture log;
    Notes notes;
    BoundBus bus;
    bus.AddProbe(notes)->SetID(1);
    const KRef<KMsg> msg = NewMsg("Work");
    // The bus does not run, so nothing drains the queue. The limit is checked before a message is
    // added and lets a length of 100000 pass: i goes from 0 to 100000, which makes 100001
    // messages, and the next is refused.
    for (int i = 0; i <= 100000; ++i) ASSERT_EQ(msg->Request(false), 0);

    EXPECT_EQ(msg->Request(false), -1);
    EXPECT_EQ(bus.QueueSize(), 100001);
    EXPECT_THAT(log.Text(), HasSubstr("MsgHandler[Probe] too mush Msg[KMsg]  MsgName[Work]"));
    // A synchronous message never enters the queue, so a full one does not stop it.
    EXPECT_EQ(msg->Request(true), 0);

    // The new probe's queue is empty, so a push by name succeeds through it. By id 1, only the
    // full queue is left to take the message.
    bus.AddProbe(notes);
    EXPECT_EQ(msg->Request(false), 0) << "one subscriber is enough";
    msg->SetDstID(1);
    EXPECT_EQ(msg->Request(false), -1);
}

TEST(Handler, ParkedMessagesTimeOutByDeadlineUnlessRemoved) {
    const LogCapture log;
    Notes notes;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes);
    // With nothing parked, the result is the longest that a thread may sleep before it looks
    // again, 20000 ms.
    EXPECT_EQ(probe->CheckMsgTimeout(), 20000u);

    const KRef<KMsg> msgs[] = {
        DueIn(0xFFFFFFFF, "Work", "never"), DueIn(300, "Work", "300"),  DueIn(100, "Work", "100a"),
        DueIn(200, "Work", "200"),          DueIn(100, "Work", "100b"), DueIn(1, "Work", "removed"),
        DueIn(1, "Work", "removed"),        DueIn(1, "Plain"),          DueIn(600000, "Work"),
    };
    // A second in the past, so that the limits of 1 to 300 ms are over before the first check and
    // no test has to sleep. For "never", start plus 0xFFFFFFFF wraps to start - 1, yet it must
    // neither expire nor shorten the wait.
    const unsigned start = KTime::GetTick() - 1000;
    for (const auto& msg : msgs) {
        msg->SetStartupTime(start);
        probe->AddDelayProcessMsg(msg.get());
    }
    // A parked message can be removed by its pointer or by its sequence number; one of the two
    // "removed" goes each way.
    probe->DelDelayProcessMsg(msgs[5].get());
    probe->DelDelayProcessMsg(msgs[6]->MsgSeq());

    // The nearest deadline left is that of 600000 ms, less the second already gone: 599000, the
    // upper bound here. The lower bound, 541000, leaves room for a slow run. Equal deadlines
    // expire in the order of parking, so 100a comes before 100b.
    EXPECT_NEAR(probe->CheckMsgTimeout(), 570000, 29000);
    EXPECT_THAT(notes.Entries(),
                ElementsAre("p:late 100a", "p:late 100b", "p:late 200", "p:late 300"));
    EXPECT_THAT(log.Text(), HasSubstr("[KMsgHandler:348]"));
    EXPECT_THAT(log.Text(),
                HasSubstr("[Invoke4Timeout], Handler[Probe] Msgclass[KMsg], msgName[Plain]"));
}

TEST(Handler, HasNoTimersWithoutABus) {
    Notes notes;
    const KRef<Probe> probe = new Probe(notes);
    // Failure is the largest unsigned value here, unlike SetTimer of the bus, which gives 0 for a
    // null handler.
    EXPECT_EQ(probe->SetTimer(1), 0xFFFFFFFF);
    EXPECT_EQ(probe->KillTimer(1), -1);
}

TEST(Handler, ATimerThatOutpacesItsWorkerWaitsOnceAndLosesNoExpiry) {
    for (const unsigned ms : {1U, 0U}) {
        SCOPED_TRACE(ms);
        // The closing "Plain" goes by name to both probes, so each has a journal of its own and
        // the slow one's entry can be awaited alone.
        Notes slowNotes;
        Notes pacedNotes;
        BoundBus bus;
        const KRef<Probe> slow = bus.AddProbe(slowNotes, "s", 1);
        const KRef<Probe> paced = bus.AddProbe(pacedNotes, "p");
        std::atomic<int> slowCalls{0};
        std::atomic<int> pacedCalls{0};
        std::atomic<bool> released{false};
        slow->onTimer = [&](unsigned /*id*/) {
            if (++slowCalls == 1) {
                EXPECT_TRUE(Eventually([&] { return released.load(); }));
            }
        };
        paced->onTimer = [&](unsigned /*id*/) { ++pacedCalls; };
        ASSERT_TRUE(bus.Run());

        const unsigned slowTimer = slow->SetTimer(ms);
        ASSERT_TRUE(Eventually([&] { return slowCalls == 1; }));
        // The driver fires every due timer in each pass, so from here on the slow timer expires
        // whenever the paced one does, while the first call holds the only worker.
        paced->SetTimer(ms);
        ASSERT_TRUE(Eventually([&] { return pacedCalls >= 10; }));
        // Killed before the worker is released, so no new expiry can be added and the final count
        // is exact.
        slow->KillTimer(slowTimer);
        released = true;

        ASSERT_TRUE(Eventually([&] { return slowCalls >= 2; }));
        // The worker takes this message once it has handled every waiting expiry.
        NewMsg("Plain")->Request(false);
        EXPECT_THAT(slowNotes.Await(1), ElementsAre("s:work"));
        // The first call and one more: the ten or so expiries during the first call merged into a
        // single waiting one, which outlived the kill.
        EXPECT_EQ(slowCalls, 2);
        // `paced` still has its timer, and its callback counts in a local that is destroyed before
        // the bus.
        bus.AntinitKernel();
    }
}

/// The parameter is the number of workers; with none, the two drivers run the handler.
class HandlerThreads : public testing::TestWithParam<int> {
protected:
    Notes m_notes;
    BoundBus m_bus{2};
    // Declared last because its initializer uses both the bus and the journal.
    const KRef<Probe> m_probe = m_bus.AddProbe(m_notes, "p", GetParam());
};

INSTANTIATE_TEST_SUITE_P(, HandlerThreads, testing::Values(0, 3));

TEST_P(HandlerThreads, OnlyASynchronousMessageRunsOnThePushingThread) {
    Journal<bool> onThisThread;
    // `self` is set when the lambda is made, on the test's thread. Inside the body the same call
    // gives the thread that runs the handler.
    m_probe->onWork = [&, self = std::this_thread::get_id()](KMsg*) {
        onThisThread.Add(std::this_thread::get_id() == self);
    };
    ASSERT_TRUE(m_bus.Run());
    NewMsg("Work")->Request(true);
    NewMsg("Work")->Request(false);
    EXPECT_THAT(onThisThread.Await(2), ElementsAre(true, false));
    // The journal is a local while the bus belongs to the fixture, so the handler must be finished
    // before this function returns.
    m_bus.AntinitKernel();
}

TEST_P(HandlerThreads, LosesNoWakeUpAmongRacingSenders) {
    ASSERT_TRUE(m_bus.Run());
    m_probe->onWork = [](KMsg* msg) { static_cast<KEvent*>(msg->m_pParam[0])->SetEvent(); };

    KEvent handled[3];
    std::vector<std::thread> senders;
    for (KEvent& event : handled) {
        senders.emplace_back([&event] {
            // Each sender waits for its message before it sends the next, so the queue keeps
            // running empty and nearly every push has to wake a sleeping thread.
            for (int i = 0; i < 300; ++i) {
                const KRef<KMsg> msg = NewMsg("Work");
                msg->m_pParam[0] = &event;
                msg->Request(false);
                // 1 means that the event was set. The limit of 4000 ms is below the time at which
                // a thread wakes by itself, so a lost wake-up shows as a failure and not as a
                // delay.
                ASSERT_EQ(event.TimedWait(static_cast<int>(kWithoutAWakeUp / 1ms)), 1);
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    m_bus.AntinitKernel();
}

TEST_P(HandlerThreads, ParkingAnEarlierDeadlineWakesItsWatcher) {
    ASSERT_TRUE(m_bus.Run());
    m_probe->AddDelayProcessMsg(DueIn(600000, "Work").get());
    NewMsg("Work")->Request(false);
    // Once this message is handled, the threads go back to waiting with the deadline of 600000 ms
    // as the nearest. Only a wake-up from the parking of the next one lets them notice 50 ms in
    // time.
    m_notes.Await(1);

    m_probe->AddDelayProcessMsg(DueIn(50, "Work").get());
    EXPECT_TRUE(Eventually([&] { return m_notes.Size() == 2; }, kWithoutAWakeUp));
}

TEST_P(HandlerThreads, ATimerRepeatsUntilItIsKilled) {
    std::atomic<int> expiries{0};
    m_probe->onTimer = [&](unsigned id) {
        if (++expiries == 3) m_probe->KillTimer(id);
    };
    ASSERT_TRUE(m_bus.Run());
    // Taken before the timer exists. Back at this count, the killed timer no longer holds the
    // handler.
    const int holders = m_probe->GetRefCount();
    m_probe->SetTimer(5);
    // At least 3, not exactly 3, because an expiry that was already waiting may still arrive after
    // the kill.
    EXPECT_TRUE(Eventually([&] { return expiries >= 3; }, kWithoutAWakeUp));
    EXPECT_TRUE(Eventually([&] { return m_probe->GetRefCount() == holders; }));
    m_bus.AntinitKernel();
}

TEST_P(HandlerThreads, ShutsDownWhileItFeedsItself) {
    // Each message handled queues the next, so shutdown would never end if it waited for an empty
    // queue.
    m_probe->onWork = [](KMsg*) { NewMsg("Work")->Request(false); };
    ASSERT_TRUE(m_bus.Run());
    NewMsg("Work")->Request(false);
    m_notes.Await(10);
    EXPECT_EQ(m_bus.AntinitKernel(), 0);
}

}  // namespace
}  // namespace kmr::test

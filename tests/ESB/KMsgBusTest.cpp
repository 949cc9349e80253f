/*
 * Exercises the message bus through its calls: routing by name or id, the hooks of start-up and
 * shutdown, timers, driver threads, the network engine and the console. A typical test puts a bus
 * on the stack, registers probes that note what reaches them, pushes messages and compares the
 * journal with an exact list. Messages are never told which bus to use, so the bus must stay alive
 * while a test sends. Before Run, synchronous messages are handled at once and the others stay
 * queued, which lets a test fix the order of the queue before a driver touches it.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// Notes its own hooks and those of its probes, and fails the one that is named.
class HookedBus : public BoundBus {
public:
    // `failing` is either a hook of the bus itself, such as "before", or one of a probe with its
    // tag in front, such as "a:before". A name that matches no hook makes none of them fail.
    HookedBus(Notes& notes, std::string failing) : m_notes(notes), m_failing(std::move(failing)) {
        for (const std::string tag : {"a", "b"}) {
            // The destructor of the base may still call this.
            AddProbe(notes, tag)->onHook = [&notes, prefix = tag + ":",
                                            fail = m_failing](const std::string& hook) {
                // Works on captured copies and the caller's journal, not on m_notes and m_failing,
                // because the members of this class are already gone when the destructor of the
                // base runs.
                return Hook(notes, prefix + hook, fail);
            };
        }
    }

private:
    static int Hook(Notes& notes, const std::string& name, const std::string& failing) {
        notes.Add(name);
        // The 9 tells two paths apart: InitKernel passes the result of a failing hook of the bus
        // on as it is, but turns that of a handler into -1.
        return name == failing ? 9 : 0;
    }

    int OnInitKernel() override { return Hook(m_notes, "init", m_failing); }
    int BeforeKernelRunning() override { return Hook(m_notes, "before", m_failing); }
    int OnBusRunning() override { return Hook(m_notes, "running", m_failing); }

    Notes& m_notes;
    const std::string m_failing;
};

TEST(Bus, RoutesByNameToAllSubscribersAndByIdToOne) {
    const LogCapture log;
    Notes notes;
    BoundBus bus;
    // A subscriber that renames the message does not hide it from the next.
    bus.AddProbe(notes, "a")->onWork = [](KMsg* msg) { msg->SetMsgName("Plain"); };
    const KRef<Probe> b = new Probe(notes, "b");
    b->SetID(7);
    EXPECT_EQ(bus.AddHandler(b), 7);

    // With no destination set, the name decides and both probes get the message. The first renames
    // it to "Plain", yet "b" still notes it as work, so the choice of subscribers does not depend
    // on the name after the first call.
    EXPECT_EQ(NewMsg("Work", "all")->Request(true), 0);
    EXPECT_EQ(NewMsg("Plain")->Ack(true), 0) << "what subscribers return does not count";
    EXPECT_EQ(NewMsg("Plain")->Response(true), -1);

    // Without a destination the response goes back to its source, id 7, so "b" alone notes it.
    // Once a destination is set, that one counts: no handler has id 8, and the push fails although
    // 7 is still registered.
    const KRef<KMsg> msg = NewMsg("Work", "one");
    msg->SetSrcID(7);
    EXPECT_EQ(msg->Response(true), 0);
    msg->SetDstID(8);
    EXPECT_EQ(msg->Response(true), -1);
    EXPECT_EQ(bus.PushMsg(nullptr, 0, true), -1);

    EXPECT_THAT(notes.Entries(), ElementsAre("a:work all", "b:work all", "b:reply one"));
    EXPECT_THAT(log.Text(), HasSubstr("[KMsgBus:"));
    EXPECT_THAT(log.Text(), HasSubstr(std::string("Msg not found handle, ") + msg->Trace()));
}

TEST(Bus, FindsAHandlerByItsExactClassName) {
    KMsgBus bus;
    const KRef<ESBParser> parser = new ESBParser;
    parser->SetID(4);
    bus.AddHandler(parser);
    // The result is the id of the handler, so 0 means no match. Case matters, and a null name
    // counts as not found.
    EXPECT_EQ(bus.FindHandler("ESBParser"), 4u);
    EXPECT_EQ(bus.FindHandler("esbparser"), 0u);
    EXPECT_EQ(bus.FindHandler(nullptr), 0u);
}

TEST(Bus, AFlaggedMessageAndItsHandlerGoFirst) {
    Notes notes;
    BoundBus bus;
    bus.AddProbe(notes, "a")->SetID(1);
    bus.AddProbe(notes, "b")->SetID(2);
    // Queued in this order before the bus runs: "1" for a, "2" for b, then the flagged "3" for b.
    // The flag puts "3" before "2" and also moves b ahead of a, which gives 3, 2, 1.
    for (const auto& [dst, flag, extra] : {std::tuple{1, 0, "1"}, {2, 0, "2"}, {2, 1, "3"}}) {
        const KRef<KMsg> msg = NewMsg("Work", extra);
        msg->SetDstID(dst);
        msg->SetFlag(flag);
        msg->Request(false);
    }
    EXPECT_EQ(bus.QueueSize(), 3);
    ASSERT_TRUE(bus.Run());
    EXPECT_THAT(notes.Await(3), ElementsAre("b:work 3", "b:work 2", "a:work 1"));
}

TEST(Bus, TheFirstIsProcessWideUntilAnyIsDestroyed) {
    KMsgBus first;
    {
        const KMsgBus second;
        EXPECT_EQ(KMsgBus::MsgBus(), &first);
    }
    // Destroying `second` has cleared the pointer even though `first`, to which it pointed, is
    // still alive.
    EXPECT_EQ(KMsgBus::MsgBus(), nullptr);
}

TEST(Bus, CallsTheHooksInOrderAndShutsDownPastAFailure) {
    const LogCapture log;
    Notes notes;
    HookedBus bus(notes, "a:before");
    // Shutting down a bus that has not started is refused and calls no hook, so the journal below
    // begins with "init".
    EXPECT_EQ(bus.AntinitKernel(), -1);
    ASSERT_TRUE(bus.Run());
    EXPECT_EQ(bus.AddHandler(new ESBParser), -1);
    // The failure of "a:before" is logged but stops nothing: b still gets its own "before", both
    // get "anti", and the result is 0.
    EXPECT_EQ(bus.AntinitKernel(), 0);

    EXPECT_THAT(notes.Entries(), ElementsAre("init", "before", "running", "a:running", "b:running",
                                             "a:before", "b:before", "a:anti", "b:anti"));
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("内核已经启动，无法再新增 服务[ESBParser]")));
    EXPECT_THAT(log.Text(), HasSubstr("[Probe] Handler BeforeAntinitHandler failed"));
    EXPECT_EQ(NewMsg("Work")->Request(true), -1);
}

TEST(Bus, StartUpEndsAtTheFirstFailure) {
    // IsRunning is already true when OnBusRunning is called, so a failure there or in a handler's
    // hook leaves the bus running, while the two earlier hooks leave it stopped.
    const struct {
        const char* failing;
        int result;
        bool running;
        const char* logged;
    } cases[] = {
        {"init", 9, false, "[ERR] OnInitKernel\r\n"},
        {"before", 9, false, "[ERR] BeforeKernelRunning()"},
        {"running", 9, true, "[ERR] OnBusRunning()"},
        {"a:running", -1, true, "[Probe] Handler KernelRunning failed"},
    };
    for (const auto& [failing, result, running, logged] : cases) {
        const LogCapture log;
        Notes notes;
        HookedBus bus(notes, failing);
        EXPECT_EQ(bus.InitKernel(), result) << failing;
        EXPECT_EQ(bus.IsRunning(), running) << failing;
        // The failing hook is the last entry, so nothing is called after it. With "a:running", for
        // instance, b never gets its own.
        EXPECT_EQ(notes.Entries().back(), failing);
        EXPECT_THAT(log.Text(), HasSubstr(logged));
    }
}

TEST(Bus, ReleasesAKeptHandlerOnlyWhenDestroyedAndCanRunAgain) {
    Notes notes;
    const KRef<Probe> kept = new Probe(notes, "kept");
    {
        BoundBus bus;
        bus.AddHandler(kept, true);
        const KRef<Probe> plain = bus.AddProbe(notes, "plain");
        plain->SetTimer(600000);
        NewMsg("Work", "dropped")->Request(false);
        ASSERT_EQ(bus.InitKernel(), 0);
        bus.AntinitKernel();
        // The one holder left is the local `plain`. Shutdown has therefore dropped the
        // registration, the timer of 600000 ms and the queued message, each of which could have
        // kept the handler alive. `kept` has two, the local one and the bus.
        EXPECT_EQ(plain->GetRefCount(), 1);
        EXPECT_EQ(kept->GetRefCount(), 2);

        bus.AddProbe(notes, "new");
        ASSERT_TRUE(bus.Run());
        // This already ends the run, so Stop and AntinitKernel find nothing to stop and give -1.
        // Neither keeps the bus from running again.
        bus.SignalStop();
        EXPECT_EQ(bus.Stop(), -1);
        EXPECT_EQ(bus.AntinitKernel(), -1);
        ASSERT_TRUE(bus.Run());
        NewMsg("Work")->Request(false);
        // The list has neither "dropped", which went with the first shutdown, nor an entry of
        // `kept`, which the bus still holds but no longer serves.
        EXPECT_THAT(notes.Await(1), ElementsAre("new:work"));
    }
    EXPECT_EQ(kept->GetRefCount(), 1);
}

TEST(Bus, AnotherThreadMayPushDuringRegistrationAndShutDown) {
    Notes notes;
    BoundBus bus;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Alternates between queued and synchronous messages. Results are ignored, since a push
        // fails whenever no probe is registered between two rounds.
        for (bool sync = false; !done; sync = !sync) NewMsg("Work")->Request(sync);
    });
    for (int round = 0; round < 10; ++round) {
        const std::size_t before = notes.Size();
        // The probes get 0, 1 and 2 workers, so both ways of running a handler meet the racing
        // sender. They are added anew in each round because shutdown releases them.
        for (int i = 0; i < 3; ++i) bus.AddProbe(notes, "p", i);
        EXPECT_TRUE(bus.Run());
        notes.Await(before + 10);
        EXPECT_EQ(bus.AntinitKernel(), 0);
    }
    done = true;
    // The sender reaches the bus through the process-wide pointer, so it has to end before `bus`
    // is destroyed.
    sender.join();
}

TEST(Bus, TimersFireByDueTimeAndThenInTheOrderSet) {
    Notes notes;
    Journal<unsigned> fired;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes);
    probe->onTimer = [&](unsigned id) {
        fired.Add(id);
        // Timers repeat until killed. Without this, the timers of 20 ms would fire again and add
        // entries beyond the three expected.
        bus.KillTimer(id);
    };
    const unsigned first = probe->SetTimer(20);
    const unsigned second = probe->SetTimer(20);
    const unsigned killed = probe->SetTimer(20);
    const unsigned last = probe->SetTimer(40);
    // Added to a 32-bit tick, this interval wraps to one less than now. It must not be taken for
    // overdue, or a fourth id would turn up in the journal.
    probe->SetTimer(0xFFFFFFFF);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(bus.KillTimer(killed), 0u);
    EXPECT_EQ(bus.KillTimer(killed), 0u);
    EXPECT_EQ(bus.SetTimer(1, nullptr), 0u);

    ASSERT_TRUE(bus.Run());
    fired.Await(3);
    bus.Stop();
    EXPECT_THAT(fired.Entries(), ElementsAre(first, second, last));
}

TEST(Bus, ATimerOfNoIntervalFiresAgainAtOnceUntilItsSliceEnds) {
    Notes notes;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes);
    // Only the one driver touches these two.
    unsigned tick = 0;
    int expiriesInTick = 0;
    std::atomic<bool> repeated{false};
    probe->onTimer = [&](unsigned /*id*/) {
        const unsigned now = KTime::GetTick();
        // Counts the expiries that see the same clock value: ticks 50, 50, 50 give 1, 2, 3, while
        // a new tick starts again at 1. Three in one tick show that the timer does not wait for
        // the clock to move.
        expiriesInTick = now == tick ? expiriesInTick + 1 : 1;
        tick = now;
        if (expiriesInTick >= 3) repeated = true;
    };
    ASSERT_TRUE(bus.Run());

    probe->SetTimer(0);
    EXPECT_TRUE(Eventually([&] { return repeated.load(); }));
    // Between its slices of timers, the driver turns to the handlers that have messages.
    NewMsg("Work", "queued")->Request(false);
    EXPECT_THAT(notes.Await(1), ElementsAre("p:work queued"));
    // The callback uses locals that are declared after `bus` and so are destroyed before it. The
    // timer is still alive, hence the stop while they exist.
    bus.Stop();
}

TEST(Bus, NamesItsDriversAndTheWorkersOfAHandler) {
#ifdef _WIN32
    GTEST_SKIP() << "only a debugger learns the name of a thread";
#endif
    Notes notes;
    BoundBus bus(2);
    bus.SetThreadName("Bus");
    bus.AddProbe(notes, "p", 1);
    ASSERT_TRUE(bus.Run());
    EXPECT_TRUE(Eventually([&] {
        std::vector<std::string> names;
        for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
            // Linux ends the name in `comm` with a line break, which is why the expected names
            // have one. The drivers get the given name and a number, a worker the class name of
            // its handler.
            names.push_back(ReadFile(thread.path() / "comm"));
        }
        return testing::Value(names, testing::IsSupersetOf({"Bus_0\n", "Bus_1\n", "Probe\n"}));
    }));
}

TEST(Bus, TheEngineNeedsAPositiveTotalOfThreads) {
    KMsgBus bus;
    // The argument is added to the threads that the engine already has, and the total must stay
    // above 0: 0 is refused, 2 gives 2, -1 leaves 1, and another -1 would leave 0 and is refused.
    EXPECT_EQ(bus.StartNetEngine(0), -1);
    EXPECT_EQ(bus.StartNetEngine(2), 0);
    EXPECT_EQ(bus.StartNetEngine(-1), 0);
    EXPECT_EQ(bus.StartNetEngine(-1), -1);
}

TEST(Bus, TheConsolePromptsForEachKeyUntilQOrTheEndOfItsInput) {
    const TempFolder folder;
    const std::string prompt = "Enter q or Q to exit!\n";
    // The keys are both the content and the name of the file, so a case can use only characters
    // that a file name may have.
    const auto outputFor = [&](const char* keys) {
        WriteFile(folder.Path(keys), keys);
        EXPECT_TRUE(std::freopen(folder.Path(keys).c_str(), "rb", stdin));
        testing::internal::CaptureStdout();
        EXPECT_EQ(KMsgBus().IntoKernelConsole(), 0);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(outputFor("qx"), prompt);
    // One prompt each for x, y and Q; the z is never read. In the next case, x gets the first
    // prompt and the end of the input is met at the second.
    EXPECT_EQ(outputFor("xyQz"), prompt + prompt + prompt);
    EXPECT_EQ(outputFor("x"), prompt + prompt);
    // Windows cannot remove the folder while one of its files is open.
    const char* nothing = std::filesystem::exists("/dev/null") ? "/dev/null" : "NUL";
    EXPECT_TRUE(std::freopen(nothing, "rb", stdin));
}

}  // namespace
}  // namespace kmr::test

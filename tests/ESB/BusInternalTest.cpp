/*
 * Tests the timing of the bus and the version prefix in the console title. The BusClock tests
 * shift platform::g_tickOffset instead of waiting, while the BusTimers tests pass in times of
 * their own or set the last timer id. Both variables are shared by the whole process, so a test
 * that shifts the offset puts it back to 0 before it ends.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <vector>

#include "ESB/Bus.h"
#include "ESB/BusTimers.h"
#include "platform/Clock.h"
#include "platform/Console.h"

namespace kmr::test {
namespace {

TEST(BusClock, TimersAndParkedMessagesKeepTheirOrderAcrossTheWrap) {
    constexpr unsigned kMinute = 60000;
    // Puts the tick two minutes before its 32-bit wrap, so that what is due in one minute comes
    // before the wrap and what is due in three comes after it.
    platform::g_tickOffset = 0 - 2 * kMinute - platform::SystemTick();
    {
        Notes notes;
        BoundBus bus;
        const KRef<Probe> probe = bus.AddProbe(notes);
        // The longer timer is armed first, as the longer message is parked first below, so the
        // expected order can only come from the due times.
        const unsigned afterWrap = probe->SetTimer(3 * kMinute);
        probe->SetTimer(kMinute);
        probe->onTimer = [&](unsigned id) {
            notes.Add(id == afterWrap ? "timer 3" : "timer 1");
            // Timers repeat, so one that was left alone could add further notes.
            probe->KillTimer(id);
        };
        for (const unsigned minutes : {3, 1}) {
            const KRef<KMsg> msg = NewMsg("Work", std::to_string(minutes).c_str());
            msg->SetTimeout(minutes * kMinute);
            probe->AddDelayProcessMsg(msg.get());
        }

        for (const unsigned minutes : {1, 2}) {
            // The first pass moves to one minute before the wrap, the second by two more to one
            // minute after it.
            platform::g_tickOffset += minutes * kMinute;
            bus.Start();
            // Each pass brings one timer and one message, so 2 notes are there after the first and
            // 4 after the second. The size is checked again after Stop to catch a surplus one.
            notes.Await(2 * minutes);
            bus.Stop();
            EXPECT_EQ(notes.Size(), 2 * minutes);
        }
        EXPECT_THAT(notes.Entries(),
                    testing::ElementsAre("timer 1", "p:late 1", "timer 3", "p:late 3"));
    }
    platform::g_tickOffset = 0;
}

TEST(BusClock, ATimerPassEndsWithTheExpiryThatUsesUpItsSlice) {
    constexpr unsigned kSliceMs = 2500;
    constexpr int kTimers = 4;
    {
        Notes notes;
        BoundBus bus;
        const KRef<Probe> probe = bus.AddProbe(notes);
        probe->onTimer = [&](unsigned id) {
            notes.Add("timer");
            probe->KillTimer(id);
            // Only the first expiry goes on. It moves the clock by 2500 ms, which uses up the
            // slice and makes the other timers due, and queues a message that has to run before
            // them.
            if (notes.Size() > 1) return;
            platform::g_tickOffset += kSliceMs;
            NewMsg("Work", "queued")->Request(false);
        };
        for (int i = 0; i < kTimers; ++i) probe->SetTimer(10);
        ASSERT_TRUE(bus.Run());
        // Four expiries and the one message.
        notes.Await(kTimers + 1);
        bus.Stop();
        EXPECT_THAT(notes.Entries(),
                    testing::ElementsAre("timer", "p:work queued", "timer", "timer", "timer"));
    }
    platform::g_tickOffset = 0;
}

class FiringOrder final : public KTimerHandler {
public:
    void OnTimeout(unsigned timerId) override { ids.push_back(timerId); }

    std::vector<unsigned> ids;
};

/// Fires up to `count` expiries that are due at `now` and gives the ids in the order they fired.
std::vector<unsigned> Fire(BusTimers& timers, FiringOrder& order, BusTimers::Time now, int count) {
    order.ids.clear();
    // A result of 0 means that an expiry fired; anything else is the wait until the next one and
    // ends the loop.
    for (int i = 0; i < count && timers.FireNext(now, 1) == 0; ++i) {
    }
    return order.ids;
}

TEST(BusTimers, FireByDueTimeAndThenInTheOrderArmedWhateverTheirIntervals) {
    using testing::ElementsAre;
    Doorbell doorbell;
    BusTimers timers(doorbell);
    const KRef<FiringOrder> order = new FiringOrder;
    const BusTimers::Time start = timers.Now();
    const unsigned slow = timers.Add(20, order.get());
    const unsigned fast = timers.Add(10, order.get());
    const unsigned gone = timers.Add(10, order.get());
    const unsigned instant = timers.Add(0, order.get());
    timers.Remove(gone);

    // A timer of 0 ms is due again at once, behind the others that are due.
    const BusTimers::Time now = start + 1000;
    // The first expiries are due at start + 0, + 10 and + 20, so slow comes last though it was
    // armed first. Each timer is then due again at now plus its interval, and the removed one
    // never shows up.
    EXPECT_THAT(Fire(timers, *order, now, 5), ElementsAre(instant, fast, slow, instant, instant));
    // Both are due at now + 20 then, and the slow one was armed first.
    EXPECT_THAT(Fire(timers, *order, now + 10, 3), ElementsAre(instant, fast, instant));
    EXPECT_THAT(Fire(timers, *order, now + 20, 4), ElementsAre(instant, slow, fast, instant));
    timers.Remove(instant);
    // fast last fired at now + 20 and is due at now + 30, slow at now + 40, so nothing fires and
    // the nearest is 10 ms away.
    EXPECT_EQ(timers.FireNext(now + 20, 100), 10U);

    // Armed now, a timer of 0 ms goes before one that fired at a later time.
    const unsigned late = timers.Add(0, order.get());
    EXPECT_THAT(Fire(timers, *order, timers.Now(), 2), ElementsAre(late, late));
    // late is still due near start, ahead of fast at now + 30 and slow at now + 40. Once fired, it
    // is due at now + 1000 and falls behind both.
    EXPECT_THAT(Fire(timers, *order, now + 1000, 4), ElementsAre(late, fast, slow, late));
    timers.Clear();
}

TEST(BusClock, ATickThatIsSetBackDoesNotMoveIt) {
    constexpr unsigned kMinute = 60000;
    Doorbell doorbell;
    BusTimers timers(doorbell);
    const KRef<FiringOrder> order = new FiringOrder;
    timers.Add(kMinute, order.get());
    const BusTimers::Time before = timers.Now();
    // As an unsigned difference, a step back of 1000 ms looks like 4294966296 ms forward, about
    // 49.7 days, which would make the timer due.
    platform::g_tickOffset -= 1000;
    const BusTimers::Time after = timers.Now();
    EXPECT_GE(after, before);
    // Real time passes between the two readings, so the test allows a small advance instead of
    // asking for equality.
    EXPECT_LT(after - before, 1000);
    EXPECT_GT(timers.FireNext(after, kMinute), 0U) << "the timer of a minute came due";
    platform::g_tickOffset = 0;
    timers.Clear();
}

TEST(BusTimers, ATraderTellsItsTimerFromOneThatTookItsIdAfterTheWrap) {
    class Redialler final : public KTrader {
    public:
        using KTrader::KTrader;
        std::atomic<int> attempts{0};

    private:
        int OnReconnect() override { return ++attempts; }
    };
    const Peer listener = Peer::Listen();
    Notes notes;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes);
    ASSERT_EQ(bus.StartNetEngine(2), 0);
    ASSERT_TRUE(bus.Run());
    const KRef<Redialler> trader = new Redialler(&bus, 600);
    ASSERT_EQ(trader->Connect(kLoopback, listener.Port()), 0);
    const Peer first = listener.Accept();

    // The next timer gets the id before + 1. The test has the trader take it, frees it behind the
    // trader's back and then gives the same id to the probe.
    const unsigned before = g_lastBusTimerId;
    trader->ReConnect(3600);
    bus.KillTimer(before + 1);  // unannounced, as a shut-down removes it
    g_lastBusTimerId = before;  // as after 2^31 more timers
    ASSERT_EQ(probe->SetTimer(3600 * 1000), before + 1);
    // The id that the trader used now belongs to the probe's timer of an hour. The trader still
    // has to make its attempt at once, which shows as a second connection.
    trader->ReConnect(0);
    const Peer second = listener.Accept();
    EXPECT_TRUE(second.IsOpen());
    // The attempt is counted on another thread, so the test waits for the count.
    EXPECT_TRUE(Eventually([&] { return trader->attempts == 1; }));
    EXPECT_EQ(bus.AntinitKernel(), 0);
}

TEST(BusConsole, PrefixesTheTitleAndCutsIt) {
    const std::string original = platform::ReadWindowTitle();
    platform::WriteWindowTitle("T");
    // A title that can't be read back means that there is no console to test with.
    if (platform::ReadWindowTitle() != "T") GTEST_SKIP() << "this process has no console";

    KMsgBus bus;
    bus.AddWndPrgVersionInfo("A");
    EXPECT_EQ(platform::ReadWindowTitle(), "[A] T");
    bus.AddWndPrgVersionInfo(std::string(300, 'x').c_str());
    // The title is cut to 258 characters: the bracket and 257 of the 300 x, which leaves no room
    // for the closing bracket or the old title.
    EXPECT_EQ(platform::ReadWindowTitle(), "[" + std::string(257, 'x'));
    platform::WriteWindowTitle(original.c_str());
}

}  // namespace
}  // namespace kmr::test

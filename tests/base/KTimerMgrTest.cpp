#include <gmock/gmock.h>

#include <kmr/KTime.h>
#include <kmr/KTimerMgr.h>

#include "TimerProbe.h"
#include "support/Gate.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

TEST(TimerMgr, MovesATimerThroughItsStatesAndRefusesOtherMoves) {
    const KRef<TimerProbe> probe = new TimerProbe;
    KTimerMgr timers;
    EXPECT_EQ(timers.CreateTimer(nullptr), KTIMER_INVALID_ID);
    ASSERT_EQ(timers.CreateTimer(probe.get()), 0u);
    ASSERT_EQ(timers.CreateTimer(probe.get()), 1u);

    EXPECT_EQ(timers.PauseTimer(0), -1);
    EXPECT_EQ(timers.StartTimer(0, 0), -12);
    EXPECT_EQ(timers.StartTimer(7, 1), -12);
    EXPECT_EQ(timers.GetTimerNum(), 0);

    EXPECT_EQ(timers.StartTimer(0, kNeverMs), 0);
    EXPECT_EQ(timers.StartTimer(0, 1), -12);
    EXPECT_EQ(timers.GetTimerNum(), 1);
    EXPECT_EQ(timers.StopTimer(0), 0);
    EXPECT_EQ(timers.GetTimerNum(), 0);
    EXPECT_EQ(timers.StartTimer(0, kNeverMs), 0);

    EXPECT_EQ(probe->GetRefCount(), 3);
    EXPECT_EQ(timers.DestroyTimer(0), 0);
    EXPECT_EQ(timers.CloseTimer(1), 0);
    EXPECT_EQ(timers.DestroyTimer(0), -1);
    EXPECT_EQ(probe->GetRefCount(), 1);

    unsigned id = 99;
    timers.CreateTimer(probe.get(), 0, &id);
    timers.CreateTimer(nullptr, 1, &id);
    timers.CreateTimer(probe.get(), 1, nullptr);
    EXPECT_EQ(id, 99u);
    timers.CreateTimer(probe.get(), kNeverMs, &id);
    EXPECT_EQ(id, 2u) << "ids are not reused";
    EXPECT_EQ(timers.GetTimerNum(), 1);
}

TEST(TimerMgr, FiresRepeatedlyAndNeverEarlyWhileALongerTimerWaits) {
    const KRef<TimerProbe> probe = new TimerProbe;
    KTimerMgr timers;
    unsigned slow = 0;
    unsigned quick = 0;
    timers.CreateTimer(probe.get(), kNeverMs, &slow);
    timers.CreateTimer(probe.get(), kNeverMs, &quick);
    KThread::SleepMs(20);  // lets the thread begin its long wait

    const unsigned start = KTime::GetTick();
    timers.PauseTimer(quick);
    timers.StartTimer(quick, 20);
    EXPECT_THAT(probe->fired.Await(3),
                testing::AllOf(testing::SizeIs(testing::Ge(3)), testing::Each(quick)));
    EXPECT_GE(KTime::GetTick() - start, 60u);
}

TEST(TimerMgr, FiresTimersOfOneIntervalInTheOrderOfTheirStart) {
    const KRef<TimerProbe> probe = new TimerProbe;
    KTimerMgr timers;
    probe->onTimeout = [&](unsigned id) { timers.DestroyTimer(id); };
    for (int i = 0; i < 3; ++i) timers.CreateTimer(probe.get());
    for (const unsigned id : {2, 0, 1}) timers.StartTimer(id, 10);

    EXPECT_THAT(probe->fired.Await(3), ElementsAre(2, 0, 1));
}

TEST(TimerMgr, HoldsAHandlerUntilItsCallbackHasReturned) {
    Gate gate;
    std::atomic<bool> destroyed{false};
    KTimerMgr timers;
    auto* probe = new TimerProbe;
    probe->onTimeout = [&](unsigned) { gate.Pass(); };
    probe->onDestroy = [&] { destroyed = true; };
    unsigned id = 0;
    timers.CreateTimer(probe, 1, &id);
    ASSERT_TRUE(gate.AwaitArrivals(1));

    EXPECT_EQ(timers.DestroyTimer(id), 0);
    EXPECT_FALSE(destroyed);
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
}

TEST(TimerMgr, LetsTheDestructorOfAHandlerDestroyOtherTimers) {
    const KRef<TimerProbe> other = new TimerProbe;
    KTimerMgr timers;
    auto* probe = new TimerProbe;
    unsigned first = 0;
    unsigned second = 0;
    timers.CreateTimer(probe, kNeverMs, &first);
    timers.CreateTimer(other.get(), kNeverMs, &second);
    probe->onDestroy = [&] {
        EXPECT_EQ(timers.DestroyTimer(first), -1);
        EXPECT_EQ(timers.DestroyTimer(second), 0);
    };

    timers.DestroyTimer(first);
    EXPECT_EQ(timers.GetTimerNum(), 0);
}

TEST(TimerMgr, EndsEvenWhenItsLastCallbackStartsATimer) {
    const KRef<TimerProbe> probe = new TimerProbe;
    {
        KTimerMgr timers;
        probe->onTimeout = [&](unsigned) {
            EXPECT_TRUE(Eventually([&] { return timers.GetTimerNum() == 0; }));
            timers.StartTimer(timers.CreateTimer(probe.get()), kNeverMs);
        };
        timers.StartTimer(timers.CreateTimer(probe.get()), 1);
        probe->fired.Await(1);
    }
    EXPECT_THAT(probe->fired.Entries(), ElementsAre(0));
    EXPECT_EQ(probe->GetRefCount(), 1);
}

TEST(TimerMgr, EndsWithoutSittingOutAWait) {
    constexpr int kRounds = 20;
    const KRef<TimerProbe> probe = new TimerProbe;
    const Stopwatch watch;
    for (int round = 1; round <= kRounds; ++round) {
        KTimerMgr timers;
        probe->onTimeout = [&](unsigned id) { timers.DestroyTimer(id); };
        timers.StartTimer(timers.CreateTimer(probe.get()), 1);
        probe->fired.Await(round);
        KThread::SleepMs(2);  // lets the thread begin its idle wait of a second
    }
    EXPECT_LT(watch.Elapsed(), kRounds * 500ms);
}

}  // namespace
}  // namespace kmr::test

#include <gmock/gmock.h>

#include <climits>

#include <kmr/KTime.h>
#include <kmr/KTimerMgr.h>

#include "TimerProbe.h"
#include "platform/Clock.h"
#include "support/Gate.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;

/// Moves the tick by hand, so that timers with long intervals expire when the test says so.
class TimerTick : public testing::Test {
protected:
    static constexpr int kMinute = 60'000;

    static void SetTick(unsigned tick) { platform::g_tickOffset = tick - platform::SystemTick(); }
    unsigned Start(int ms) {
        unsigned id = 0;
        m_timers.CreateTimer(m_probe.get(), ms, &id);
        return id;
    }

    /// Lets `ms` pass and returns once the timers due by then have fired, giving their ids.
    std::vector<unsigned> Advance(int ms) {
        const std::size_t before = m_probe->fired.Size();
        platform::g_tickOffset += ms;

        const KRef<TimerProbe> marker = new TimerProbe;
        unsigned id = 0;
        m_timers.CreateTimer(marker.get(), 1, &id);
        EXPECT_FALSE(marker->fired.Await(1).empty());
        m_timers.DestroyTimer(id);

        const auto fired = m_probe->fired.Entries();
        return {fired.begin() + static_cast<std::ptrdiff_t>(before), fired.end()};
    }

    /// Puts the tick back only once the timers are gone: a timer that saw it go back would be due
    /// at once, and call a test that has ended.
    struct TickRestorer {
        ~TickRestorer() { platform::g_tickOffset = 0; }
    } m_restoreTick;
    const KRef<TimerProbe> m_probe = new TimerProbe;
    KTimerMgr m_timers;
};

TEST_F(TimerTick, KeepsOrderAndPeriodAcrossTheWrap) {
    for (const unsigned wrap : {0u, 0x8000'0000u}) {
        SetTick(wrap - 25 * kMinute);
        const unsigned late = Start(30 * kMinute);
        const unsigned early = Start(20 * kMinute);

        EXPECT_THAT(Advance(15 * kMinute), ElementsAre());
        EXPECT_THAT(Advance(16 * kMinute), ElementsAre(early, late));
        EXPECT_THAT(Advance(5 * kMinute), ElementsAre());
        EXPECT_THAT(Advance(5 * kMinute), ElementsAre(early)) << "counted from when it was due";
        m_timers.DestroyTimer(early);
        m_timers.DestroyTimer(late);
    }
}

TEST_F(TimerTick, DoesNotMakeUpMissedExpiries) {
    const unsigned id = Start(10 * kMinute);
    EXPECT_THAT(Advance(55 * kMinute), ElementsAre(id));
    EXPECT_THAT(Advance(7 * kMinute), ElementsAre());
    EXPECT_THAT(Advance(4 * kMinute), ElementsAre(id));
}

TEST_F(TimerTick, TheLongestIntervalDoesNotBlockAnOverdueTimer) {
    Gate gate;
    m_probe->onTimeout = [&](unsigned id) {
        m_timers.DestroyTimer(id);
        gate.Pass();
    };
    const unsigned blocker = Start(1);
    ASSERT_TRUE(gate.AwaitArrivals(1));

    const unsigned overdue = Start(kMinute);
    platform::g_tickOffset += 2 * kMinute;
    Start(INT_MAX);
    gate.Open();
    EXPECT_THAT(m_probe->fired.Await(2), ElementsAre(blocker, overdue));
    EXPECT_THAT(Advance(0), ElementsAre());
}

}  // namespace
}  // namespace kmr::test

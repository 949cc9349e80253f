#include <gmock/gmock.h>

#ifndef _WIN32
#include <time.h>
#endif

#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <kmr/KStr.h>
#include <kmr/KSysUtil.h>
#include <kmr/KTime.h>

#include "Relations.h"

#ifndef _WIN32
namespace {

std::vector<long long> g_clockSettings;

}  // namespace

/// Takes the place of the system's function in this program, so no test can move the clock. The
/// parameters have the names of the system's declaration.
extern "C" int clock_settime(clockid_t /*__clock_id*/, const timespec* __tp) noexcept {
    g_clockSettings.push_back(__tp->tv_sec);
    return 0;
}
#endif

namespace kmr::test {
namespace {

constexpr long long kDayMs = 86'400'000;

KTime At(int year, int month, int day, int hour = 10, int millisecond = 0) {
    KTime time;
    time.m_nYear = year;
    time.m_nMonth = month;
    time.m_nDay = day;
    time.m_nHour = hour;
    time.m_nMillisecond = millisecond;
    return time;
}

TEST(Time, InstantsSurviveARoundTripAndAreClampedToTheRange) {
    for (const long long ms : {KTime::s_minTime, KTime::s_minTime + 123, 1'468'231'200'042LL,
                               0x8000'0000LL * 1000, 4'102'444'800'000LL, KTime::s_maxTime}) {
        EXPECT_EQ(KTime(ms).MakeTime(), ms);
    }
    for (const long long ms : {LLONG_MIN, 1234LL}) EXPECT_EQ(KTime(ms), KTime(KTime::s_minTime));
    EXPECT_EQ(KTime(LLONG_MAX), KTime(KTime::s_maxTime));

    EXPECT_EQ(KTime().MakeTime(), KTime::s_minTime);
    EXPECT_EQ(At(3500, 1, 1, 0, 7).MakeTime(), KTime::s_maxTime + 7);
}

TEST(Time, ArithmeticCarriesThroughTheCalendar) {
    const KTime leapDay = At(2016, 2, 28, 10, 500) + kDayMs;
    EXPECT_EQ(leapDay, At(2016, 2, 29, 10, 500));
    EXPECT_EQ(leapDay.m_nWeekday, 1);
    EXPECT_EQ(At(2100, 3, 1) - kDayMs, At(2100, 2, 28));
    EXPECT_EQ(At(2015, 13, 32) + 0, At(2016, 2, 1));

    EXPECT_EQ(leapDay + LLONG_MAX, KTime(KTime::s_maxTime));
    EXPECT_EQ(leapDay - LLONG_MIN, KTime(KTime::s_maxTime));
    EXPECT_EQ(leapDay - LLONG_MAX, KTime(KTime::s_minTime));
}

TEST(Time, ComparesFromTheYearDownToTheMillisecond) {
    const KTime rising[] = {At(2015, 12, 31), At(2016, 1, 31), At(2016, 2, 1, 9, 999),
                            At(2016, 2, 1), At(2016, 2, 1, 10, 1)};
    for (const KTime& a : rising) {
        for (const KTime& b : rising) {
            EXPECT_EQ(Relations(a, b), Relations(&a, &b));
        }
    }
}

TEST(Time, NowIsTheSystemsTimeInMilliseconds) {
    EXPECT_LT(std::abs(KTime::Now() / 1000 - std::time(nullptr)), 60);
}

// Choosing a time zone by its rules takes Linux.
#ifndef _WIN32
using testing::ElementsAre;

/// Puts the process into Central European Time.
class TimeZone : public testing::Test {
protected:
    static constexpr long long kHourMs = 3'600'000;
    static constexpr long long kSummerMs = 1'468'231'200'000;  // 2016-07-11 10:00:00 UTC

    void SetUp() override { Select("CET-1CEST,M3.5.0,M10.5.0/3"); }
    void TearDown() override { Select(m_original.c_str()); }

private:
    static void Select(const char* zone) {
        zone ? setenv("TZ", zone, 1) : unsetenv("TZ");
        tzset();
    }

    const KStr m_original = std::getenv("TZ");
};

TEST_F(TimeZone, LocalTimeFollowsDaylightSaving) {
    EXPECT_EQ(KTime::GetTimeZone(), kHourMs);
    EXPECT_EQ(KTime(kSummerMs).m_nHour, 12);

    constexpr long long kSpringForwardMs = 1'459'040'400'000;  // 2016-03-27 01:00:00 UTC
    for (long long ms = -3 * kHourMs; ms <= 3 * kHourMs; ms += kHourMs / 2) {
        EXPECT_EQ(KTime(kSpringForwardMs + ms).MakeTime(), kSpringForwardMs + ms);
    }
    EXPECT_EQ((KTime(kSpringForwardMs - 1) + 1).m_nHour, 3);
}

TEST_F(TimeZone, TheClockIsSetOnlyToAnInstantThatHasALocalTime) {
    g_clockSettings.clear();
    for (const long long seconds : {LLONG_MAX, kSummerMs / 1000, LLONG_MIN, 0LL}) {
        KSysUtil::instance()->syncTime(seconds);
    }
    EXPECT_THAT(g_clockSettings, ElementsAre(kSummerMs / 1000, 0));
}
#endif

}  // namespace
}  // namespace kmr::test

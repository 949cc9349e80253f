#include <gmock/gmock.h>

#include <climits>
#include <ctime>

#include <kmr/KTime.h>

#include "Relations.h"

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

}  // namespace
}  // namespace kmr::test

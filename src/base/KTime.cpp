/*
 * Converts between a count of milliseconds and calendar fields in local time. SetTime() fills the
 * fields from an instant and MakeTime() works the instant out again, so += and -= pass through
 * both and step over month ends correctly. Comparisons look at the fields alone.
 */
#include <algorithm>
#include <tuple>

#include <kmr/KTime.h>

#include "platform/Clock.h"

namespace kmr {
namespace {

constexpr int kCalendarEpoch = 1900;  // std::tm counts its years from here

// The order from year down to millisecond makes the tuple comparison chronological. The weekday is
// left out, as it follows from the date.
auto Fields(const KTime& t) {
    return std::tie(t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond,
                    t.m_nMillisecond);
}

KTime Clamped(const KTime& t) {
    if (t.m_nYear <= 1970) return std::max(t, KTime(KTime::s_minTime));
    if (t.m_nYear >= 2038) return std::min(t, KTime(KTime::s_maxTime));
    return t;
}

/// Limits a step to what can matter, so that adding it to an instant cannot overflow.
long long ClampedStep(long long ms) {
    // Twice the maximum exceeds the whole range, so a limited step still reaches either end from
    // anywhere.
    return std::clamp(ms, -2 * KTime::s_maxTime, 2 * KTime::s_maxTime);
}

}  // namespace

const long long KTime::s_minTime = 43'200'000;
const long long KTime::s_maxTime = 32'535'201'599'000;

long long KTime::Now() {
    return platform::WallClock();
}

unsigned KTime::GetTick() {
    return platform::Tick();
}

int KTime::GetTimeZone() {
    return platform::StandardOffsetMinutes() * 60'000;
}

void KTime::SetTime(long long ms) {
    ms = std::clamp(ms, s_minTime, s_maxTime);
    const auto local = platform::ToLocalTime(ms / 1000);
    // A failed conversion leaves the fields as they were.
    if (!local) return;
    m_nYear = local->tm_year + kCalendarEpoch;
    m_nMonth = local->tm_mon + 1;
    m_nDay = local->tm_mday;
    m_nHour = local->tm_hour;
    m_nMinute = local->tm_min;
    m_nSecond = local->tm_sec;
    // The clamped ms is positive, so the remainder is 0 to 999: 43'200'123 gives 43'200 seconds
    // and 123.
    m_nMillisecond = static_cast<int>(ms % 1000);
    m_nWeekday = local->tm_wday;
}

long long KTime::MakeTime() const {
    const KTime t = Clamped(*this);
    std::tm local{};
    local.tm_year = t.m_nYear - kCalendarEpoch;
    local.tm_mon = t.m_nMonth - 1;
    local.tm_mday = t.m_nDay;
    local.tm_hour = t.m_nHour;
    local.tm_min = t.m_nMinute;
    local.tm_sec = t.m_nSecond;

    // The fields do not say whether daylight saving applies; read as standard time they come near
    // enough to the instant to find out.
    const auto guess = platform::FromLocalTime(local);
    // With clocks one hour ahead of UTC, and two in summer, a summer 12:00 is first read as 11:00
    // UTC. That instant reports daylight saving, and the second reading gives 10:00 UTC.
    if (const auto there = guess ? platform::ToLocalTime(*guess) : std::nullopt) {
        local.tm_isdst = there->tm_isdst;
    }
    return platform::FromLocalTime(local).value_or(s_minTime / 1000) * 1000 + m_nMillisecond;
}

KTime& KTime::operator+=(long long ms) {
    SetTime(MakeTime() + ClampedStep(ms));
    return *this;
}

KTime& KTime::operator-=(long long ms) {
    // Limited before the sign changes, as the lowest long long has no positive counterpart.
    return *this += -ClampedStep(ms);
}

KTime operator+(const KTime& t, long long ms) {
    return KTime(t) += ms;
}

KTime operator-(const KTime& t, long long ms) {
    return KTime(t) -= ms;
}

// clang-format off
bool operator==(const KTime& a, const KTime& b) { return Fields(a) == Fields(b); }
bool operator!=(const KTime& a, const KTime& b) { return Fields(a) != Fields(b); }
bool operator< (const KTime& a, const KTime& b) { return Fields(a) <  Fields(b); }
bool operator<=(const KTime& a, const KTime& b) { return Fields(a) <= Fields(b); }
bool operator> (const KTime& a, const KTime& b) { return Fields(a) >  Fields(b); }
bool operator>=(const KTime& a, const KTime& b) { return Fields(a) >= Fields(b); }
// clang-format on

}  // namespace kmr

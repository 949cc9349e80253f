#include "platform/linux/ZoneRules.h"

#include <time.h>

#include <algorithm>

#include "platform/Clock.h"

namespace kmr::platform {
namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kHorizon = 10 * 366 * kDay;

long OffsetAt(std::int64_t instant) {
    const auto local = ToLocalTime(instant);
    return local ? local->tm_gmtoff : 0;
}

/// The first instant after `before`, and at most `after`, that has another offset.
std::int64_t FindChange(std::int64_t before, std::int64_t after) {
    const long offset = OffsetAt(before);
    while (after - before > 1) {
        const std::int64_t middle = before + (after - before) / 2;
        (OffsetAt(middle) == offset ? before : after) = middle;
    }
    return after;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return kDays[month - 1] + (leap && month == 2);
}

CrashTime ToCalendar(std::int64_t seconds) {
    const auto ofDay = static_cast<unsigned>(seconds % kDay);
    const auto days = static_cast<unsigned>(seconds / kDay);
    CrashTime t{1970, 1, days + 1, ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
    while (t.day > DaysInMonth(t.year, t.month)) {
        t.day -= DaysInMonth(t.year, t.month);
        t.year += t.month / 12;
        t.month = t.month % 12 + 1;
    }
    return t;
}

}  // namespace

ZoneRules::ZoneRules(std::int64_t from) {
    tzset();
    m_periods[0] = {from, OffsetAt(from)};
    for (auto at = from; at < from + kHorizon && m_nPeriods < m_periods.size(); at += kWeek) {
        const long offset = OffsetAt(at + kWeek);
        if (offset == m_periods[m_nPeriods - 1].offset) continue;
        m_periods[m_nPeriods++] = {FindChange(at, at + kWeek), offset};
    }
}

CrashTime ZoneRules::ToLocal(std::int64_t instant) const {
    std::size_t period = m_nPeriods - 1;
    while (period > 0 && m_periods[period].start > instant) --period;
    return ToCalendar(std::max<std::int64_t>(instant + m_periods[period].offset, 0));
}

}  // namespace kmr::platform

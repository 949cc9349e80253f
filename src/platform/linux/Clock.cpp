/*
 * Reads and sets the system's clocks and converts between seconds since 1970 and local time.
 */
#include "platform/Clock.h"

#include <time.h>

namespace kmr::platform {
namespace {

std::int64_t ReadMilliseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::uint32_t SystemTick() {
    // Cut to 32 bits, the tick wraps after about 49.7 days, so intervals need unsigned
    // subtraction.
    return static_cast<std::uint32_t>(ReadMilliseconds(CLOCK_MONOTONIC));
}

std::int64_t WallClock() {
    return ReadMilliseconds(CLOCK_REALTIME);
}

std::optional<std::tm> ToLocalTime(std::int64_t seconds) {
    const time_t instant = seconds;
    std::tm local{};
    if (!localtime_r(&instant, &local)) return std::nullopt;
    return local;
}

std::optional<std::int64_t> FromLocalTime(std::tm local) {
    const time_t instant = mktime(&local);
    // mktime() also returns -1 for the last second before 1970, which therefore counts as a
    // failure.
    if (instant == -1) return std::nullopt;
    return instant;
}

void SetClock(const std::tm& local) {
    const auto seconds = FromLocalTime(local);
    if (!seconds) return;
    const timespec instant{*seconds, 0};
    clock_settime(CLOCK_REALTIME, &instant);
}

int StandardOffsetMinutes() {
    tzset();
    // `timezone` counts seconds west of UTC without daylight saving: UTC+8 has -28800, which gives
    // 480.
    return static_cast<int>(-timezone / 60);
}

}  // namespace kmr::platform

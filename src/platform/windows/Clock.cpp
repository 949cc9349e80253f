#include "platform/Clock.h"

#include <windows.h>

#include <mmsystem.h>
#include <time.h>

namespace kmr::platform {

std::uint32_t SystemTick() {
    return timeGetTime();
}

std::int64_t WallClock() {
    constexpr std::int64_t kUnitsPerMs = 10'000;
    constexpr std::int64_t kMsFrom1601To1970 = 11'644'473'600'000;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t units = std::int64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
    return units / kUnitsPerMs - kMsFrom1601To1970;
}

std::optional<std::tm> ToLocalTime(std::int64_t seconds) {
    // The runtime treats an instant outside this range as an invalid parameter, not as an error.
    constexpr std::int64_t kLatest = 32'535'215'999;  // 3000-12-31 23:59:59 UTC
    if (seconds < 0 || seconds > kLatest) return std::nullopt;

    const __time64_t instant = seconds;
    std::tm local{};
    if (_localtime64_s(&local, &instant) != 0) return std::nullopt;
    return local;
}

std::optional<std::int64_t> FromLocalTime(std::tm local) {
    const __time64_t instant = _mktime64(&local);
    if (instant == -1) return std::nullopt;
    return instant;
}

void SetClock(const std::tm& local) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    time.wSecond = static_cast<WORD>(local.tm_sec);
    SetLocalTime(&time);
}

int StandardOffsetMinutes() {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    return zone.StandardBias - zone.Bias;
}

}  // namespace kmr::platform

#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>

namespace kmr::platform {

/// The system's monotonic milliseconds, wrapping at 2^32.
std::uint32_t SystemTick();

/// Added to every Tick(). Only tests set it, to reach the wrap without waiting 49 days.
inline std::atomic<std::uint32_t> g_tickOffset{0};

inline std::uint32_t Tick() {
    return SystemTick() + g_tickOffset.load(std::memory_order_relaxed);
}

/// Milliseconds since 1970 UTC. The standard clock of 32-bit MinGW would overflow in 2038.
std::int64_t WallClock();

/// Between seconds since 1970 UTC and local calendar time, with 64-bit seconds on every system.
std::optional<std::tm> ToLocalTime(std::int64_t seconds);
std::optional<std::int64_t> FromLocalTime(std::tm local);

/// Sets the system's clock, if the process has the right to.
void SetClock(const std::tm& local);

/// The offset of local standard time from UTC, positive east of Greenwich.
int StandardOffsetMinutes();

}  // namespace kmr::platform

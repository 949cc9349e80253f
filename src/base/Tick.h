#pragma once

#include <cstdint>

namespace kmr {

/// The milliseconds from the tick `from` to the tick `to`, negative when `to` is the earlier one.
/// Right across the wrap, for ticks less than 24.8 days apart.
constexpr std::int32_t TicksBetween(std::uint32_t from, std::uint32_t to) {
    return static_cast<std::int32_t>(to - from);
}

}  // namespace kmr

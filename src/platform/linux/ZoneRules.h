#pragma once

#include <array>
#include <cstdint>

#include "platform/Crash.h"

namespace kmr::platform {

/// The local time zone, learnt in advance because a signal handler may not call localtime().
class ZoneRules {
public:
    /// UTC.
    constexpr ZoneRules() = default;
    /// The zone's changes in the ten years after `from`. Instants are seconds since 1970 UTC.
    explicit ZoneRules(std::int64_t from);

    /// Async-signal-safe.
    CrashTime ToLocal(std::int64_t instant) const;

private:
    struct Period {
        std::int64_t start = 0;
        long offset = 0;  ///< seconds east of Greenwich
    };

    std::array<Period, 32> m_periods{};
    std::size_t m_nPeriods = 1;
};

}  // namespace kmr::platform

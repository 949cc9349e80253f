#pragma once

#include <functional>

#include <kmr/KTimerHandler.h>

#include "support/Journal.h"

namespace kmr::test {

/// An interval that no test lives to see.
inline constexpr int kNeverMs = 3'600'000;

/// Notes each expiry and then runs the test's own code.
struct TimerProbe : KTimerHandler {
    ~TimerProbe() override { onDestroy(); }

    void OnTimeout(unsigned timerId) override {
        fired.Add(timerId);
        onTimeout(timerId);
    }

    Journal<unsigned> fired;
    std::function<void(unsigned)> onTimeout = [](unsigned) {};
    std::function<void()> onDestroy = [] {};
};

}  // namespace kmr::test

#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "support/Wait.h"

namespace kmr::test {

/// Holds callbacks in place until the test lets them go on.
class Gate {
public:
    void Pass() {
        ++m_nArrived;
        EXPECT_TRUE(Eventually([this] { return m_bOpen.load(); })) << "the gate stayed shut";
    }

    [[nodiscard]] bool AwaitArrivals(int count) const {
        return Eventually([&] { return m_nArrived >= count; });
    }

    void Open() { m_bOpen = true; }

private:
    std::atomic<int> m_nArrived{0};
    std::atomic<bool> m_bOpen{false};
};

}  // namespace kmr::test

#pragma once

#include <chrono>
#include <thread>

namespace kmr::test {

using namespace std::chrono_literals;

/// Far beyond what any awaited event needs, even under emulation on a busy machine.
inline constexpr std::chrono::milliseconds kPatience = 20s;

/// Waits until `condition` holds. Returns false when it still does not after `patience`.
template <class Condition>
[[nodiscard]] bool Eventually(Condition condition, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// Measures the time since its construction.
class Stopwatch {
public:
    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_start);
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace kmr::test

#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kmr::test {

using namespace std::chrono_literals;

/// How many times longer than on a native build the tests wait: the whole number in
/// KMR_TEST_PATIENCE, which the runs under an emulator set, or else 1.
inline int PatienceFactor() {
    const char* factor = std::getenv("KMR_TEST_PATIENCE");
    const long value = factor ? std::strtol(factor, nullptr, 10) : 1;
    return value > 1 ? static_cast<int>(value) : 1;
}

/// Far beyond what any awaited event needs on a busy machine.
inline const std::chrono::milliseconds kPatience = PatienceFactor() * 20s;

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

#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kmr::test {

/// For its scope, has a death test's child start the test program afresh rather than fork this
/// process, whose threads the fork would not take along.
class FreshDeathTests {
public:
    FreshDeathTests() : m_strStyle(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~FreshDeathTests() { GTEST_FLAG_SET(death_test_style, m_strStyle); }
    FreshDeathTests(const FreshDeathTests&) = delete;
    FreshDeathTests& operator=(const FreshDeathTests&) = delete;

private:
    std::string m_strStyle;
};

}  // namespace kmr::test

/// Release builds run no checks, so a test that a check stops the process has nothing to see.
#ifdef NDEBUG
#define KMR_SKIP_WITHOUT_CHECKS() GTEST_SKIP() << "release builds run no checks"
#else
#define KMR_SKIP_WITHOUT_CHECKS() static_cast<void>(0)
#endif

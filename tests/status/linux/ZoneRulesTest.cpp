#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ZoneRules.h"

namespace kmr::test {
namespace {

platform::ZoneRules LearnZone(const char* zone, std::int64_t from) {
    const char* current = getenv("TZ");
    const auto former = current ? std::optional<std::string>(current) : std::nullopt;
    setenv("TZ", zone, 1);
    const platform::ZoneRules rules(from);
    former ? setenv("TZ", former->c_str(), 1) : unsetenv("TZ");
    tzset();
    return rules;
}

TEST(ZoneRules, FollowDaylightSavingYearsAfterTheyWereLearnt) {
    constexpr std::int64_t kStartOf2024 = 1'704'067'200;
    const auto rules = LearnZone("CET-1CEST,M3.5.0,M10.5.0/3", kStartOf2024);

    const std::pair<std::int64_t, std::vector<unsigned>> cases[] = {
        {kStartOf2024 - 3601, {2023, 12, 31, 23, 59, 59}}, {1'709'161'200, {2024, 2, 29, 0, 0, 0}},
        {1'711'846'799, {2024, 3, 31, 1, 59, 59}},         {1'711'846'800, {2024, 3, 31, 3, 0, 0}},
        {1'919'293'199, {2030, 10, 27, 2, 59, 59}},        {1'919'293'200, {2030, 10, 27, 2, 0, 0}},
    };
    for (const auto& [instant, expected] : cases) {
        const platform::CrashTime t = rules.ToLocal(instant);
        EXPECT_EQ((std::vector{t.year, t.month, t.day, t.hour, t.minute, t.second}), expected);
    }
}

}  // namespace
}  // namespace kmr::test

#include <gtest/gtest.h>

#include "platform/CompletionPort.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

TEST(CompletionPort, WaitsForAnOperationNoLongerThanItIsTold) {
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    const Stopwatch waiting;
    EXPECT_EQ(port.Wait(20), nullptr);
    EXPECT_LT(waiting.Elapsed(), kPatience);

    platform::IoOperation operation;
    port.PostCompleted(&operation);
    EXPECT_EQ(port.Wait(static_cast<int>(kPatience.count())), &operation);
    port.Close();
}

}  // namespace
}  // namespace kmr::test

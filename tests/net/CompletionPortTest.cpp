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

#ifdef __linux__

TEST(CompletionPortDeathTest, StopsAPostToAKeyThatWasCancelled) {
#ifdef NDEBUG
    GTEST_SKIP() << "a release build leaves the check out";
#endif
    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    platform::Socket socket;
    ASSERT_EQ(socket.Open(platform::Family::kIPv4, platform::Protocol::kUdp), 0);
    ASSERT_EQ(port.Associate(socket, 0), 0);
    port.Cancel(socket, 0);

    char buffer[16];
    platform::IoOperation receive;
    receive.kind = platform::IOCP_OP_RECV;
    receive.data = buffer;
    receive.size = sizeof(buffer);
    EXPECT_DEATH(port.Post(socket, &receive), "check failed");
    port.Close();
}

#endif

}  // namespace
}  // namespace kmr::test

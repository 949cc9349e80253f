#include <gtest/gtest.h>

#include "platform/CompletionPort.h"
#include "platform/Socket.h"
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

TEST(CompletionPort, NamesAFailedOperationByItsWindowsSocketsError) {
    // A port bound and not listening refuses connections.
    platform::Socket bound;
    ASSERT_EQ(bound.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    ASSERT_EQ(bound.Bind(*platform::ResolveSockAddr("127.0.0.1", 0)), 0);

    platform::CompletionPort port;
    ASSERT_EQ(port.Open(1, 1), 0);
    platform::Socket socket;
    ASSERT_EQ(socket.Open(platform::Family::kIPv4, platform::Protocol::kTcp), 0);
    ASSERT_EQ(port.Associate(socket, 0), 0);
    platform::IoOperation operation;
    operation.kind = platform::IOCP_OP_CONNECT;
    operation.address = *bound.LocalAddress();

    // Linux may know the answer before the connect is under way.
    int failure = port.Post(socket, &operation);
    if (failure == 0 && port.Wait(static_cast<int>(kPatience.count())) == &operation)
        failure = operation.result;
    constexpr int kErrConnectionRefused = -10061;
    EXPECT_EQ(failure, kErrConnectionRefused);
    port.Cancel(socket, 0);
    port.Close();
}

}  // namespace
}  // namespace kmr::test

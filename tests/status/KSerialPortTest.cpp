/*
 * Checks without a device how KSerialPort reports failed opens, reads and writes, and which
 * time-out it keeps.
 */
#include <gtest/gtest.h>

#include <limits>

#include <kmr/KSerialPort.h>

namespace kmr::test {
namespace {

constexpr int kAbsentPort = std::numeric_limits<int>::max();
constexpr SerialData kSettings{8, 0, 0, 9600, 0, 1};

TEST(SerialPort, StaysClosedWithoutADeviceAndKeepsTheLastPositiveTimeOut) {
    KSerialPort port;
    EXPECT_EQ(port.OpenDev(0, kSettings, 500), -1);
    // The refused port number left the 500 unused.
    EXPECT_EQ(port.GetTimeOut(), 100);
    EXPECT_EQ(port.OpenDev(kAbsentPort, kSettings, 250), -2);
    // A time-out of 0 does not replace the 250 set by the open before, although that failed too.
    EXPECT_EQ(port.OpenDev(kAbsentPort, kSettings, 0), -2);
    EXPECT_EQ(port.GetTimeOut(), 250);

    char buffer[8] = "text";
    EXPECT_EQ(port.Read(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(port.Write(buffer, 4), -1);
    port.CloseDev();
}

}  // namespace
}  // namespace kmr::test

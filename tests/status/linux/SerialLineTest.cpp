#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <numeric>

#include <kmr/KSerialPort.h>

#include "platform/SerialDevice.h"
#include "status/linux/PrivateSystem.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

constexpr int kPort = 12;
constexpr SerialData kPlain{8, 0, 0, 9600, 0, 1};
const int kPatienceMs = static_cast<int>(kPatience.count());

/// A pseudo-terminal, seen from the far end of the cable.
class SerialLine : public testing::Test {
protected:
    /// Runs `body` where kPort is the pseudo-terminal and no real port exists.
    template <class Body>
    void WithPort(Body body) {
        InPrivateSystem("tmpfs", "/dev", [&] {
            ASSERT_EQ(symlink(Path().c_str(), "/dev/ttyS11"), 0);
            body();
        });
    }

    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_near); }

    std::unique_ptr<platform::SerialDevice> OpenDevice(int timeoutMs) const {
        platform::LineSettings settings;
        settings.baudRate = 9600;
        settings.readTimeoutMs = settings.writeTimeoutMs = timeoutMs;
        auto device = platform::SerialDevice::Open(Path());
        return device && device->Configure(settings) ? std::move(device) : nullptr;
    }

    void Send(std::string_view bytes) const {
        EXPECT_EQ(write(m_far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string Receive(std::size_t count) const {
        std::string bytes;
        EXPECT_TRUE(Eventually([&] {
            char piece[4096];
            for (ssize_t n; (n = read(m_far, piece, sizeof(piece))) > 0;) bytes.append(piece, n);
            return bytes.size() >= count;
        }));
        return bytes;
    }

    Descriptor m_far{posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK)};
    Descriptor m_near{unlockpt(m_far) == 0 ? open(ptsname(m_far), O_RDWR | O_NOCTTY) : -1};
};

TEST_F(SerialLine, CarriesEveryByteUnchangedBothWays) {
    const auto device = OpenDevice(kPatienceMs);
    ASSERT_TRUE(device);
    std::string bytes(256, '\0');
    std::iota(bytes.begin(), bytes.end(), '\0');

    std::thread sender([&] {
        Send(bytes.substr(0, 100));
        std::this_thread::sleep_for(20ms);
        Send(bytes.substr(100));
    });
    std::string received(256, '\0');
    EXPECT_EQ(device->Read(received.data(), 256), 256);
    sender.join();
    EXPECT_EQ(received, bytes);

    // Far more than the driver's queue holds.
    while (bytes.size() < 200'000) bytes += bytes;
    const int size = static_cast<int>(bytes.size());
    std::thread writer([&] { EXPECT_EQ(device->Write(bytes.data(), size), size); });
    EXPECT_TRUE(Receive(size) == bytes);
    writer.join();
}

TEST_F(SerialLine, GivesUpOnAPeerThatIsSilentDeafOrGone) {
    const auto device = OpenDevice(50);
    ASSERT_TRUE(device);
    constexpr int kSize = 1'000'000;
    std::string buffer(kSize, 'x');

    const Stopwatch watch;
    EXPECT_EQ(device->Read(buffer.data(), kSize), 0);
    EXPECT_GE(watch.Elapsed(), 50ms);

    const int written = device->Write(buffer.data(), kSize);
    EXPECT_LT(written, kSize);
    EXPECT_GE(watch.Elapsed(), 100ms);
    EXPECT_EQ(Receive(written).size(), written);

    m_far.Close();
    EXPECT_EQ(device->Read(buffer.data(), kSize), -1);
    EXPECT_EQ(device->Write(buffer.data(), kSize), 0);
}

TEST_F(SerialLine, APortReadsOneByteLessThanItsBufferAndEndsTheText) {
    WithPort([&] {
        KSerialPort port;
        ASSERT_EQ(port.OpenDev(kPort, kPlain, kPatienceMs), 0);
        EXPECT_EQ(port.Write("ping", 4), 4);
        EXPECT_EQ(Receive(4), "ping");

        Send("abcde");
        char buffer[] = "########";
        EXPECT_EQ(port.Read(buffer, 0), -1);
        EXPECT_EQ(port.Read(buffer, 1), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(port.Read(buffer, 4), 3);
        EXPECT_STREQ(buffer, "abc");

        // Reopening discards the "de" that is still queued.
        ASSERT_EQ(port.OpenDev(kPort, kPlain, 150), 0);
        Send("z");
        const Stopwatch watch;
        ASSERT_TRUE(Eventually([&] { return port.Read(buffer, sizeof(buffer)) != 0; }));
        EXPECT_STREQ(buffer, "z");
        EXPECT_GE(watch.Elapsed(), 150ms);
    });
}

TEST_F(SerialLine, APortHasOneOwnerUntilItIsClosed) {
    WithPort([&] {
        KSerialPort second;
        {
            KSerialPort first;
            ASSERT_EQ(first.OpenDev(kPort, kPlain, 0), 0);
            EXPECT_EQ(first.OpenDev(0, kPlain, 0), -1);
            EXPECT_EQ(second.OpenDev(kPort, kPlain, 0), -2);

            EXPECT_EQ(first.OpenDev(kPort + 1, kPlain, 0), -2);
            EXPECT_EQ(second.OpenDev(kPort, kPlain, 0), 0);
            second.CloseDev();
            EXPECT_EQ(second.Write("x", 1), -1);
            EXPECT_EQ(first.OpenDev(kPort, kPlain, 0), 0);
        }
        EXPECT_EQ(second.OpenDev(kPort, kPlain, 0), 0);
    });
}

TEST_F(SerialLine, APortSetsTheLineUp) {
    // A pseudo-terminal keeps these flags, but neither the character size nor "parity on".
    constexpr tcflag_t kKept = CSTOPB | PARODD | CMSPAR | CRTSCTS;
    const std::pair<SerialData, tcflag_t> cases[] = {
        {{8, 2, 1, 115200, 3, 1}, CSTOPB | PARODD | CRTSCTS},
        {{7, 0, 2, 250000, 1, 1}, 0},
        {{5, 1, 3, 50, 0, 1}, CSTOPB | CMSPAR | PARODD},
        {{6, 0, 4, 9600, 2, 0}, CMSPAR | CRTSCTS},
    };
    WithPort([&] {
        KSerialPort port;
        for (const auto& [settings, flags] : cases) {
            SCOPED_TRACE(settings.baudRate);
            ASSERT_EQ(port.OpenDev(kPort, settings, 0), 0);
            termios2 line{};
            ASSERT_EQ(ioctl(m_near, TCGETS2, &line), 0);
            EXPECT_EQ(line.c_cflag & kKept, flags);
            EXPECT_EQ(line.c_ospeed, settings.baudRate);
            EXPECT_EQ(line.c_ispeed, settings.baudRate);
            EXPECT_EQ(port.Write("x", 1), 1);
        }
    });
}

TEST_F(SerialLine, APortRefusesImpossibleSettingsAndIsThenClosed) {
    const SerialData cases[] = {
        {4, 0, 0, 9600, 0, 1}, {9, 0, 0, 9600, 0, 1}, {8, 1, 0, 9600, 0, 1}, {5, 2, 0, 9600, 0, 1},
        {8, 3, 0, 9600, 0, 1}, {8, 0, 5, 9600, 0, 1}, {8, 0, 0, 0, 0, 1},
    };
    WithPort([&] {
        KSerialPort port;
        for (const SerialData& settings : cases) {
            SCOPED_TRACE(&settings - cases);
            EXPECT_EQ(port.OpenDev(kPort, settings, 0), -3);
            EXPECT_EQ(port.Write("x", 1), -1);
        }
    });
}

}  // namespace
}  // namespace kmr::test

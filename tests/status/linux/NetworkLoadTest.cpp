#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>

#include <array>

#include <kmr/KStatus.h>

#include "platform/Clock.h"
#include "status/linux/PrivateSystem.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

constexpr int kFrameSize = 1000;

void Store(sockaddr& target, const char* ip) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(ip);
    std::memcpy(&target, &address, sizeof(address));
}

/// An adapter whose cable ends in this object.
class VirtualAdapter {
public:
    VirtualAdapter(const char* name, const char* mac) {
        std::strcpy(m_request.ifr_name, name);
        m_request.ifr_flags = IFF_TAP | IFF_NO_PI;
        m_bExists = ioctl(m_cable, TUNSETIFF, &m_request) == 0;
        if (!m_bExists) return;
        m_request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(m_request.ifr_hwaddr.sa_data, mac, 6);
        Control(SIOCSIFHWADDR, &m_request);
        m_request.ifr_flags = IFF_UP;
        Control(SIOCSIFFLAGS, &m_request);
    }

    bool Exists() const { return m_bExists; }

    void SetAddresses(const char* ip, const char* mask, const char* gateway) {
        Store(m_request.ifr_addr, ip);
        Control(SIOCSIFADDR, &m_request);
        Store(m_request.ifr_netmask, mask);
        Control(SIOCSIFNETMASK, &m_request);
        rtentry route{};
        Store(route.rt_dst, "0.0.0.0");
        Store(route.rt_gateway, gateway);
        route.rt_flags = RTF_UP | RTF_GATEWAY;
        Control(SIOCADDRT, &route);
    }

    void Carry(int framesOut, int framesIn) {
        char frame[kFrameSize] = {};
        for (int i = 0; i < framesIn; ++i) ASSERT_EQ(write(m_cable, frame, kFrameSize), kFrameSize);

        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_ifindex = if_nametoindex(m_request.ifr_name);
        for (int i = 0; i < framesOut; ++i) {
            ASSERT_EQ(sendto(m_socket, frame, kFrameSize, 0, reinterpret_cast<sockaddr*>(&link),
                             sizeof(link)),
                      kFrameSize);
            // A frame counts as sent once it is taken off the cable.
            ASSERT_TRUE(Eventually([&] { return read(m_cable, frame, kFrameSize) == kFrameSize; }));
        }
    }

private:
    void Control(unsigned long operation, void* argument) {
        EXPECT_EQ(ioctl(m_socket, operation, argument), 0) << std::strerror(errno);
    }

    Descriptor m_cable{open("/dev/net/tun", O_RDWR | O_NONBLOCK)};
    Descriptor m_socket{socket(AF_PACKET, SOCK_RAW, 0)};
    ifreq m_request{};
    bool m_bExists;
};

/// Moves the library's tick for the life of this object.
struct MovedTick {
    explicit MovedTick(std::uint32_t now) { platform::g_tickOffset = now - platform::SystemTick(); }
    ~MovedTick() { platform::g_tickOffset = 0; }
    void Advance(std::uint32_t ms) const { platform::g_tickOffset += ms; }
};

/// Sent, received and bandwidth.
std::array<unsigned long long, 3> NetState(KStatus& status, int index) {
    std::array<unsigned long long, 3> state{};
    EXPECT_EQ(status.getNetState(index, state[0], state[1], state[2]), 0);
    return state;
}

TEST(NetworkLoad, AMachineWithOnlyLoopbackHasNoAdapterAndNoSerialNumber) {
    InPrivateSystem("sysfs", "/sys", [] {
        KStatus status;
        std::vector<AdapterInfo> adapters;
        EXPECT_NE(status.getAdapterInfo(adapters), 0);
        EXPECT_TRUE(adapters.empty());
        char serial[32] = " own ";
        EXPECT_EQ(status.getSerialNum(serial, sizeof(serial)), -1);
        EXPECT_STREQ(serial, "own");
        unsigned long long value = 0;
        EXPECT_EQ(status.getNetState(0, value, value, value), -1);
    });
}

TEST(NetworkLoad, DescribesEachAdapterWithItsOwnAddresses) {
    InPrivateSystem("sysfs", "/sys", [] {
        const VirtualAdapter bare("bare", "\x02\x00\x5e\x10\xab\x0a");
        VirtualAdapter routed("routed", "\x02\xff\x00\x00\x00\x01");
        if (!routed.Exists()) GTEST_SKIP() << "this machine makes no virtual adapters";
        routed.SetAddresses("192.0.2.7", "255.255.255.192", "192.0.2.1");

        std::vector<AdapterInfo> adapters;
        ASSERT_EQ(KStatus().getAdapterInfo(adapters), 0);
        std::string listing;
        for (const AdapterInfo& a : adapters) {
            for (const char* text : {a.name, a.mac, a.ip, a.mask, a.gateway}) {
                listing.append(text).append("|");
            }
        }
        EXPECT_EQ(listing,
                  "bare|02:00:5e:10:ab:0a|0.0.0.0|0.0.0.0|0.0.0.0|"
                  "routed|02:ff:00:00:00:01|192.0.2.7|255.255.255.192|192.0.2.1|");
    });
}

TEST(NetworkLoad, ShowsTrafficInBitsAndSamplesOnceASecondAcrossTheWrapOfTheTick) {
    InPrivateSystem("sysfs", "/sys", [] {
        const VirtualAdapter quiet("quiet", "\x02\0\0\0\0\1");
        VirtualAdapter busy("busy", "\x02\0\0\0\0\2");
        if (!busy.Exists()) GTEST_SKIP() << "this machine makes no virtual adapters";
        KStatus status;
        status.getCpuUsage();  // so that opening the counters is not part of the time measured

        const MovedTick tick(0U - 900);
        const Stopwatch sinceFirstSample;
        const auto first = NetState(status, 1);
        const Stopwatch betweenSamples;
        EXPECT_THAT(first, testing::ElementsAre(0, 0, testing::Ge(1'000'000)));

        busy.Carry(100, 400);
        std::this_thread::sleep_for(50ms);
        const auto unchanged = NetState(status, 1);
        if (sinceFirstSample.Elapsed() > 800ms) GTEST_SKIP() << "the machine stalled";
        EXPECT_EQ(unchanged, first);

        tick.Advance(1001);
        const long long shortestMs = betweenSamples.Elapsed().count();
        const auto second = NetState(status, 1);
        const long long longestMs = sinceFirstSample.Elapsed().count() + 1;
        const auto isRateOf = [&](long long frames) {
            constexpr int kChatter = 2;  // the kernel greets a new network
            constexpr int kBitsPerFrame = 8 * kFrameSize;
            return testing::AllOf(
                testing::Ge(frames * kBitsPerFrame * 1000 / longestMs),
                testing::Le((frames + kChatter) * kBitsPerFrame * 1000 / shortestMs));
        };
        EXPECT_THAT(second, testing::ElementsAre(isRateOf(100), isRateOf(400), first[2]));
        EXPECT_EQ(NetState(status, 0)[1], 0);
    });
}

}  // namespace
}  // namespace kmr::test

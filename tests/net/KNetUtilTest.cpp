/*
 * Tests the network helpers that need no engine: parsing a host and port, resolving an address,
 * switching a socket to non-blocking and probing endpoints. Outputs are mostly preset to values
 * that differ from the expected ones, so that a result which was never written shows up.
 */
#include <kmr/KNetUtil.h>
#include <kmr/KStr.h>

#include "net/SocketTest.h"

namespace kmr::test {
namespace {

TEST(NetUtil, ParsesHostAndPortFromAUrl) {
    const struct {
        const char* url;
        const char* host;  // null: refused
        int port;
    } cases[] = {
        {"  10.1.2.3", "10.1.2.3", 80},
        {"http://name:8080/a:1", "name", 8080},
        {"name/a:1", "name", 80},
        {"name\r\n", "name", 80},
        {" \t[::1]:993/x", "::1", 993},
        {"[::1]x:1", "::1", 80},
        {"10.1.2.3:", "10.1.2.3", 0},
        {"10.1.2.3:12ab", "10.1.2.3", 12},
        {"10.1.2.3:-5", "10.1.2.3", -5},
        {"a/b://c", "c", 80},
        {":80", nullptr, 0},
        {"[]:80", nullptr, 0},
        {"[::1", nullptr, 0},
        {"http://\n", nullptr, 0},
        {"  ", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "null");
        // A refused URL must leave both outputs at these values.
        KStr host = "untouched";
        int port = 7;
        EXPECT_EQ(KNetUtil::ParseIpPortFromUrl(c.url, 80, &host, &port), c.host ? 0 : -1);
        EXPECT_STREQ(host.c_str(), c.host ? c.host : "untouched");
        EXPECT_EQ(port, c.host ? c.port : 7);
    }
}

TEST(NetUtil, ResolvesToNumericTextOrToNothing) {
    const std::pair<const char*, std::string> cases[] = {
        {kLoopback, kLoopback}, {"0:0::0:1", "::1"}, {kBadHost, ""}, {"", ""}, {nullptr, ""}};
    for (const auto& [host, expected] : cases) {
        char ip[46] = "stale";
        EXPECT_EQ(KNetUtil::ResolveAddr(host, ip), expected.empty() ? -1 : 0);
        EXPECT_EQ(ip, expected);
    }
}

TEST(NetUtil, SwitchesASocketToNonBlocking) {
    const Peer peer = Peer::Udp();
    ASSERT_EQ(KNetUtil::SetNonBlock(static_cast<KSocketHandle>(peer.Handle())), 0);
    const Stopwatch watch;
    // Nothing was sent to this socket, so a blocking receive would have had to wait.
    EXPECT_EQ(peer.ReceiveSome(), "");
    EXPECT_LT(watch.Elapsed(), kPatience / 2);
    // The failure comes back as a positive error code, not as -1.
    EXPECT_EQ(KNetUtil::SetNonBlock(static_cast<KSocketHandle>(-1)), 10038);
}

TEST(NetUtil, ProbesEndpointsUntilTheFirstAnswerOrAllOrTheDeadline) {
    const Peer server = Peer::Listen();
    // Each flag starts as the opposite of the expected answer, so the first probe has to write all
    // three.
    RemoteAddrStat endpoints[] = {{"no..such host", 80, true},
                                  {"127.0.0.1", server.Port(), false},
                                  {"127.0.0.1", FreePort(), true}};
    const auto probe = [&](int count, int timeoutMs, int flags) {
        const Stopwatch watch;
        EXPECT_EQ(KNetUtil::CheckTcpConnect(endpoints, count, timeoutMs, flags), 0);
        EXPECT_FALSE(endpoints[0].reachable);
        EXPECT_TRUE(endpoints[1].reachable);
        EXPECT_FALSE(endpoints[2].reachable);
        return watch.Elapsed();
    };
    // With flags 0 the first answer ends the probe. With flags 1 it goes on until all endpoints
    // have answered, here two, or until the deadline.
    EXPECT_LT(probe(3, 60'000, 0), kPatience);
    EXPECT_LT(probe(2, 60'000, 1), kPatience);
    // Even a timeout of 0 leaves the probe at least 150 ms, enough to find the listening endpoint.
    EXPECT_GE(probe(3, 0, 1), 150ms);

    EXPECT_EQ(KNetUtil::CheckTcpConnect(endpoints, 0, 100, 0), -1);
    EXPECT_EQ(KNetUtil::CheckTcpConnect(nullptr, 1, 100, 0), -1);
}

}  // namespace
}  // namespace kmr::test

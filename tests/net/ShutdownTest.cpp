#include <gmock/gmock.h>

#include <filesystem>

#include "ESB/Bus.h"
#include "support/ChildProcess.h"

namespace kmr::test {
namespace {

constexpr int kWorkers = 32;
constexpr int kPeers = 1000;
/// Both ends of each peer, and room for what the library and the test program hold.
constexpr int kDescriptors = 2 * kPeers + 512;
constexpr char kChildTest[] = "EsbShutdownChildProcess.DISABLED_WithManyWorkersAndPeers";

bool IsServed(const Peer& peer) {
    return peer.Send(RequestText("Work")) &&
           peer.ReceiveThrough("\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

// Runs only in the child of the test below, since it needs more descriptors than a process may
// have by default, and a raised limit outlives the test.
TEST(EsbShutdownChildProcess, DISABLED_WithManyWorkersAndPeers) {
    ASSERT_TRUE(RaiseDescriptorLimit(kDescriptors)) << "the system allows too few descriptors";
    const std::string config = BesideProgram("ESB.xml");
    const int port = FreePort();
    WriteFile(config, ConfigText(std::to_string(port)));
    {
        Notes notes;
        BoundBus bus;
        const KRef<ESBService> service = new ESBService;
        ASSERT_EQ(bus.AddHandler(service), 0);
        service->SetTimeout(600);
        bus.AddHandler(new ESBParser);
        bus.AddProbe(notes, "p", kWorkers)->onWork = Answer;
        ASSERT_TRUE(bus.Run());

        std::vector<Peer> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(Peer::Connect(port));
            ASSERT_TRUE(IsServed(peers.back())) << "peer " << i;
        }
        const Stopwatch shutDown;
        EXPECT_EQ(bus.AntinitKernel(), 0);
        EXPECT_LT(shutDown.Elapsed(), PatienceFactor() * 2s) << shutDown.Elapsed().count() << " ms";
    }
    std::filesystem::remove(config);
}

TEST(EsbShutdownChildProcess, TakesUnderTwoSecondsWithManyWorkersAndPeers) {
    const std::string program =
        std::filesystem::absolute(testing::internal::GetArgvs().front()).string();
    ChildProcess child(
        {program, "--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + kChildTest});
    EXPECT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_THAT(child.Output(), testing::HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace
}  // namespace kmr::test

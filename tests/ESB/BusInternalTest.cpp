#include <gmock/gmock.h>

#include "ESB/Bus.h"
#include "platform/Clock.h"
#include "platform/Console.h"

namespace kmr::test {
namespace {

TEST(BusClock, TimersAndParkedMessagesKeepTheirOrderAcrossTheWrap) {
    constexpr unsigned kMinute = 60000;
    platform::g_tickOffset = 0 - 2 * kMinute - platform::SystemTick();
    {
        Notes notes;
        BoundBus bus;
        const KRef<Probe> probe = bus.AddProbe(notes);
        const unsigned afterWrap = probe->SetTimer(3 * kMinute);
        probe->SetTimer(kMinute);
        probe->onTimer = [&](unsigned id) {
            notes.Add(id == afterWrap ? "timer 3" : "timer 1");
            probe->KillTimer(id);
        };
        for (const unsigned minutes : {3, 1}) {
            const KRef<KMsg> msg = NewMsg("Work", std::to_string(minutes).c_str());
            msg->SetTimeout(minutes * kMinute);
            probe->AddDelayProcessMsg(msg.get());
        }

        for (const unsigned minutes : {1, 2}) {
            platform::g_tickOffset += minutes * kMinute;
            bus.Start();
            notes.Await(2 * minutes);
            bus.Stop();
            EXPECT_EQ(notes.Size(), 2 * minutes);
        }
        EXPECT_THAT(notes.Entries(),
                    testing::ElementsAre("timer 1", "p:late 1", "timer 3", "p:late 3"));
    }
    platform::g_tickOffset = 0;
}

TEST(BusConsole, PrefixesTheTitleAndCutsIt) {
    const std::string original = platform::ReadWindowTitle();
    platform::WriteWindowTitle("T");
    if (platform::ReadWindowTitle() != "T") GTEST_SKIP() << "this process has no console";

    KMsgBus bus;
    bus.AddWndPrgVersionInfo("A");
    EXPECT_EQ(platform::ReadWindowTitle(), "[A] T");
    bus.AddWndPrgVersionInfo(std::string(300, 'x').c_str());
    EXPECT_EQ(platform::ReadWindowTitle(), "[" + std::string(257, 'x'));
    platform::WriteWindowTitle(original.c_str());
}

}  // namespace
}  // namespace kmr::test

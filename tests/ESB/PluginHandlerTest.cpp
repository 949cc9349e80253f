/*
 * Loads real shared libraries from folders beside the test program into a bus, and checks which of
 * their entries run, in what order, and when each library goes. Every entry of a plug-in sends a
 * Work message, which the fixture's probe notes down. With the first such message the probe plants
 * a pointer to the test's counter in the library, whose static destructor counts it down again, so
 * the counter tells how many reporting libraries are loaded.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <optional>
#include <vector>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// The plug-ins are made from TestPlugin.cpp.
class EsbPlugins : public testing::Test {
protected:
    EsbPlugins() {
        // The first parameter is the address of the library's own counter pointer. Null means its
        // first report, which sets the pointer and adds one; later reports find it set and add
        // nothing.
        m_probe->onWork = [this](KMsg* msg) {
            auto*& count = *static_cast<std::atomic<int>**>(msg->m_pParam[0]);
            if (!std::exchange(count, &m_loaded)) ++m_loaded;
            // Equal only if the plug-in and the test program share one copy of the library's
            // static data.
            EXPECT_EQ(msg->m_pParam[1], ESBParser::GetClassTypeST());
        };
    }

    void Load(std::initializer_list<const char*> folders) {
        const KRef<PluginHandler> loader = new PluginHandler;
        for (const char* folder : folders) loader->AddPluginPath(folder);
        EXPECT_EQ(m_bus->AddHandler(loader), 0);
    }

    Notes m_notes;
    std::atomic<int> m_loaded{0};
    // Declared after the notes and the counter, so destroyed before them: a plug-in that is
    // unloaded with the bus still counts down a live counter. The probe comes later still, since
    // its initializer needs the bus.
    std::optional<BoundBus> m_bus{std::in_place};
    const KRef<Probe> m_probe = m_bus->AddProbe(m_notes);
};

TEST(PluginPath, StartsAndEndsWithASlash) {
    const LogCapture log;
    const KRef<PluginHandler> loader = new PluginHandler;
    const std::pair<const char*, int> cases[] = {
        {nullptr, -1}, {"", -1}, {"a/", -2}, {"/a", -2}, {"/", 1}, {"/a/", 2},
    };
    // Null and empty paths give -1, a slash missing at either end gives -2.
    for (const auto& [path, result] : cases) EXPECT_EQ(loader->AddPluginPath(path), result);
    EXPECT_THAT(log.Text(), HasSubstr("AddPluginPath err, szPath[/a]"));
}

TEST_F(EsbPlugins, FollowTheLifeOfTheBusWhileFaultyOnesAreLeftOut) {
    // One junk file for each platform must be tried and fail. The unused ones carry the extension
    // only inside their names and must not be tried at all.
    for (const char* name : {"junk.dll", "junk.so", "unused.dll_off", "unused.so.1"}) {
        WriteFile(BesideProgram(std::string("faulty/") + name), "not a library");
    }
    const LogCapture log;
    Load({"/missing/", "/sound/", "/faulty/"});
    ASSERT_TRUE(m_bus->Run());
    NewMsg("Visit")->Request(true);
    // The two are sound_plugin and failing_plugin: the latter gets no entry after its failed Init,
    // yet stays loaded until the kernel ends.
    EXPECT_EQ(m_loaded, 2);
    m_bus->AntinitKernel();
    EXPECT_EQ(m_loaded, 0);

    // OnBeforeAnti returns 1 in the plug-in, and Anti must follow all the same.
    EXPECT_THAT(m_notes.Entries(),
                ElementsAre("p:work sound_plugin Init", "p:work failing_plugin Init",
                            "p:work sound_plugin OnBusRunning", "p:work sound_plugin visited",
                            "p:work sound_plugin OnBeforeAnti", "p:work sound_plugin Anti"));
    const std::string text = log.Text();
    for (const char* part :
         {"[PluginHandler:", "dlopen failed, err[", "/faulty/junk.", "[插件] name[partial_plugin.",
          "] no Anti, ", "] Init failed, ", "] OnBeforeAnti failed, "}) {
        EXPECT_THAT(text, HasSubstr(Gbk(part)));
    }
    EXPECT_THAT(text, testing::Not(HasSubstr("unused")));
    EXPECT_THAT(text, testing::Not(HasSubstr("OnBusRunning failed")));
}

TEST_F(EsbPlugins, FindTheirOwnDependenciesInTheirFolder) {
    Load({"/helped/"});
    EXPECT_THAT(m_notes.Entries(), ElementsAre("p:work helped_plugin Init with its helper"));
}

TEST_F(EsbPlugins, StayLoadedWhileTheBusHoldsTheirObjects) {
    // With an id the probe can be found by name, which makes the plug-in's Init ask the bus to
    // keep its handler.
    m_probe->SetID(1);
    Load({"/sound/", "/sound/"});
    // Init runs once for each mention of the folder, but both runs share one library, hence the
    // single count below.
    EXPECT_EQ(m_notes.Size(), 2u);
    ASSERT_EQ(m_bus->InitKernel(), 0);
    NewMsg("Visit")->Request(false);
    m_bus->AntinitKernel();
    EXPECT_EQ(m_loaded, 1) << "its handler is kept";
    m_bus.reset();
    EXPECT_EQ(m_loaded, 0);
}

TEST_F(EsbPlugins, LeaveNothingOfTheirsInTheLibraryWhenUnloaded) {
    Load({"/sound/"});
    ASSERT_TRUE(m_bus->Run());
    std::atomic<int> alive{0};
    // The plug-in creates three counted objects and leaves one of them in the message as its
    // response; all must be gone once the call returns.
    EXPECT_EQ(KMsg::SimpleCall("Lend", &alive, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(alive, 0) << "the plug-in's objects outlive what it did";
    m_bus.reset();
    ASSERT_EQ(m_loaded, 0);

    // This thread's pools have served the plug-in, and what they hand out now must be sound.
    std::vector<KRef<KHttp>> built(3);
    for (KRef<KHttp>& http : built) ESBProtoHelper::CreateRequestHttp(http, "After", "t", "d");
    EXPECT_EQ(KMsg::SimpleCall("After", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace kmr::test

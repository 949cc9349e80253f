// What takes the facilities of Linux to observe.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <pthread.h>
#include <time.h>

#include <climits>
#include <cstdlib>
#include <set>

#include <kmr/kmr.h>

#include "support/Journal.h"
#include "support/LogCapture.h"

namespace {

std::vector<long long> g_clockSettings;
thread_local int g_allocations = 0;

}  // namespace

/// Takes the place of the system's function in this program, so no test can move the clock. The
/// parameters have the names of the system's declaration.
extern "C" int clock_settime(clockid_t /*__clock_id*/, const timespec* __tp) noexcept {
    g_clockSettings.push_back(__tp->tv_sec);
    return 0;
}

/// Null unless a sanitizer is linked.
extern "C" [[gnu::weak, gnu::visibility("default")]] int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocate)(const volatile void*, std::size_t), void (*onFree)(const volatile void*));

namespace kmr::test {
namespace {

using testing::ElementsAre;

std::set<std::filesystem::path> Threads() {
    return {std::filesystem::directory_iterator("/proc/self/task"), {}};
}

TEST(Library, LoadingStartsNoThreadAndOffersTheBannerByName) {
    const auto before = Threads();
    void* library = dlopen(KMR_LIBRARY_PATH, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_THAT(Threads(), testing::IsSubsetOf(before));

    for (const char* name : {"GetLibInfo_libkmr", "GetLibInfo_libkmr_1_3_X"}) {
        const auto get = reinterpret_cast<const char* (*)()>(dlsym(library, name));
        ASSERT_NE(get, nullptr) << name;
        EXPECT_STREQ(get(), KBaseLib::GetLibInfo());
    }
    dlclose(library);
}

TEST(Library, LoggingAllocatesNothing) {
    if (!__sanitizer_install_malloc_and_free_hooks) {
        GTEST_SKIP() << "only the builds with a sanitizer can count allocations";
    }
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t) { ++g_allocations; }, [](const volatile void*) {});
    const LogCapture log;
    const TempFolder folder;
    KPrintLog& logger = KPrintLog::m_logger;
    logger.SetFile(folder.Path("missing/app").c_str());
    const std::string longText(10'000, 'x');
    KTime().SetNow();  // the C library reads the time zone on first use
    ASSERT_TRUE(installed && g_allocations > 0);

    g_allocations = 0;
    logger.Log(__FILE__, __LINE__, "app", KLOG_DEBUG, "filtered");
    logger.Log(__FILE__, __LINE__, "app", KLOG_INFO, "opens the file: %d %g", 1, 0.5);
    logger.Log(__FILE__, __LINE__, "app", KLOG_ERR, "%s", longText.c_str());
    const int allocations = g_allocations;

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(folder.Files().size(), 1u);
}

TEST(MessageQueue, NamesItsWorkersUntilItIsStopped) {
    struct Queue : KMessageQueue {
        using KMessageQueue::KMessageQueue;

        // Waits for the other worker, so that each takes one message.
        void processMsg(KMessage* /*msg*/) override {
            char name[16];
            pthread_getname_np(pthread_self(), name, sizeof(name));
            names.Add(name);
            EXPECT_TRUE(Eventually([this] { return names.Size() % 2 == 0; }));
        }

        Journal<std::string> names;
    } queue(2);

    std::size_t count = 0;
    for (const char* name : {"io", "fourteen-chars", static_cast<const char*>(nullptr)}) {
        queue.SetThreadName(name);
        queue.Start();
        for (int i = 0; i < 2; ++i) queue.PushMsg(new KMessage);
        queue.names.Await(count += 2);
        queue.Stop();
    }
    EXPECT_THAT(queue.names.Entries(),
                testing::UnorderedElementsAre("io_0", "io_1", "fourteen-chars_", "fourteen-chars_",
                                              "kmr_internal_te", "kmr_internal_te"));
}

/// Puts the process into Central European Time.
class TimeZone : public testing::Test {
protected:
    static constexpr long long kHourMs = 3'600'000;
    static constexpr long long kSummerMs = 1'468'231'200'000;  // 2016-07-11 10:00:00 UTC

    void SetUp() override { Select("CET-1CEST,M3.5.0,M10.5.0/3"); }
    void TearDown() override { Select(m_original.c_str()); }

private:
    static void Select(const char* zone) {
        zone ? setenv("TZ", zone, 1) : unsetenv("TZ");
        tzset();
    }

    const KStr m_original = std::getenv("TZ");
};

TEST_F(TimeZone, LocalTimeFollowsDaylightSaving) {
    EXPECT_EQ(KTime::GetTimeZone(), kHourMs);
    EXPECT_EQ(KTime(kSummerMs).m_nHour, 12);

    constexpr long long kSpringForwardMs = 1'459'040'400'000;  // 2016-03-27 01:00:00 UTC
    for (long long ms = -3 * kHourMs; ms <= 3 * kHourMs; ms += kHourMs / 2) {
        EXPECT_EQ(KTime(kSpringForwardMs + ms).MakeTime(), kSpringForwardMs + ms);
    }
    EXPECT_EQ((KTime(kSpringForwardMs - 1) + 1).m_nHour, 3);
}

TEST_F(TimeZone, TheClockIsSetOnlyToAnInstantThatHasALocalTime) {
    g_clockSettings.clear();
    for (const long long seconds : {LLONG_MAX, kSummerMs / 1000, LLONG_MIN, 0LL}) {
        KSysUtil::instance()->syncTime(seconds);
    }
    EXPECT_THAT(g_clockSettings, ElementsAre(kSummerMs / 1000, 0));
}

}  // namespace
}  // namespace kmr::test

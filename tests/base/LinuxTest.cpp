// What takes the facilities of Linux to observe.

#include <dlfcn.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <set>

#include <kmr/kmr.h>

#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

thread_local int g_allocations = 0;

}  // namespace

/// Null unless a sanitizer is linked.
extern "C" [[gnu::weak, gnu::visibility("default")]] int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocate)(const volatile void*, std::size_t), void (*onFree)(const volatile void*));

namespace kmr::test {
namespace {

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

}  // namespace
}  // namespace kmr::test

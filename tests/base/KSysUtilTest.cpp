#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include <kmr/KStr.h>
#include <kmr/KSysUtil.h>

#include "platform/Process.h"

namespace kmr::test {
namespace {

namespace fs = std::filesystem;

TEST(SysUtil, CopiesTheCurrentPathAsFarAsItFits) {
    KSysUtil& util = *KSysUtil::instance();
    const std::string current = fs::current_path().string();
    char path[4096];
    for (const int size : {4096, 4, 1}) {
        EXPECT_EQ(util.getCurrentPath(path, size), 0);
        EXPECT_EQ(path, current.substr(0, size - 1));
    }
    EXPECT_EQ(util.getCurrentPath(path, 0), -1);
    EXPECT_EQ(util.getCurrentPath(nullptr, 8), -1);
}

TEST(SysUtil, FindsThisProcessByTheExactNameOfItsExecutable) {
    const fs::path executable = platform::ExecutablePath();
    EXPECT_EQ(executable.stem(), "kmr_internal_tests");
    EXPECT_EQ(executable.parent_path(), platform::ExecutableFolder());
    KStr name = executable.filename().string().c_str();

    for (const char* filter : {name.c_str(), static_cast<const char*>(nullptr)}) {
        std::vector<ProcessInfo> list;
        ASSERT_EQ(KSysUtil::instance()->GetProcInfo(list, filter), 0);
        const auto self = std::find_if(list.begin(), list.end(), [](const ProcessInfo& info) {
            return info.id == platform::CurrentProcessId();
        });
        ASSERT_NE(self, list.end());
        EXPECT_STREQ(self->name, name.c_str());
        EXPECT_EQ(self->path, executable.string());
    }

    name.toupper();
    std::vector<ProcessInfo> kept(1);
    EXPECT_EQ(KSysUtil::instance()->GetProcInfo(kept, name.c_str()), 0);
    EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the library's version banner, and the count of users that decides how long the log file's
 * name is kept.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <string>

#include <kmr/KBaseLib.h>
#include <kmr/KPrintLog.h>

#include "support/TempFolder.h"

namespace kmr::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

TEST(BaseLib, OffersOneBannerOfThreeLinesUnderFourNames) {
    const std::string banner = KBaseLib::GetLibInfo();
    EXPECT_THAT(banner, StartsWith("libkmr 1.3.29934, "));
    EXPECT_THAT(banner, HasSubstr("\nbuilt datetime : "));
    EXPECT_THAT(banner, EndsWith(" \n"));
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 3);

    for (auto* get : {KBaseLib::GetLibInfo_1_3_X, GetLibInfo_libkmr, GetLibInfo_libkmr_1_3_X}) {
        EXPECT_EQ(get(), KBaseLib::GetLibInfo());
    }
}

TEST(BaseLib, KeepsTheLogFileUntilItsLastUserLeaves) {
    const TempFolder folder;
    const std::string prefix = folder.Path("app");
    // The steps below rely on this start: the count goes from 1 to 3 and back to 1, where the name
    // must remain, then to 0, where it is cleared.
    ASSERT_EQ(KBaseLib::m_ref, 1) << "the test program is the first user";

    KBaseLib::Init(prefix.c_str());
    // A null prefix adds a user without replacing the name already set.
    KBaseLib::Init(nullptr);
    KBaseLib::Uninit();
    KBaseLib::Uninit();
    EXPECT_EQ(KPrintLog::m_logger.GetFile(), prefix);

    KBaseLib::Uninit();
    EXPECT_STREQ(KPrintLog::m_logger.GetFile(), "");
    // Restores the test program's own use, which later tests count on.
    KBaseLib::Init();
}

}  // namespace
}  // namespace kmr::test

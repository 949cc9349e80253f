#include <gtest/gtest.h>

#include <kmr/KDMI.h>

#include "status/linux/PrivateSystem.h"
#include "support/TempFolder.h"

namespace kmr::test {
namespace {

using namespace std::string_view_literals;

TEST(Firmware, IsAskedForItsTableOncePerDecoder) {
    InPrivateSystem("tmpfs", "/sys/firmware", [] {
        KDMI early;
        KStr text = "stale";
        EXPECT_EQ(early.getDmiInfo(2, 4, text), 0);
        EXPECT_STREQ(text.c_str(), "");

        WriteFile("/sys/firmware/dmi/tables/DMI", "\2\x08\0\0\1\0\0\0Board\0\0"sv);
        EXPECT_EQ(early.getDmiInfo(2, 4, text), 0);
        EXPECT_STREQ(text.c_str(), "");
        EXPECT_EQ(KDMI().getDmiInfo(2, 4, text), 0);
        EXPECT_STREQ(text.c_str(), "Board");
    });
}

}  // namespace
}  // namespace kmr::test

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <kmr/StreamAnalysis.h>

namespace kmr::test {
namespace {

using Bytes = std::vector<unsigned char>;

int StreamType(const Bytes& headers) {
    return StreamAnalysis().GetExtendheadStreamtype(headers.data(),
                                                    static_cast<int>(headers.size()));
}

TEST(StreamAnalysis, ReadsTheSignedTypeOnlyWhenItLiesWithinTheBytes) {
    const std::pair<Bytes, int> cases[] = {
        {{0x92, 0, 0x34, 0x12}, 0x1234},
        {{0x92, 0, 0x01, 0x80}, -32767},
        {{0x80, 0x92, 0, 9, 0x82, 0, 0, 0, 0x92, 0, 9, 0, 0x92, 0, 5, 0}, 5},
        {{}, -1},
        {{0x80, 0, 0, 0}, -1},
        {{0x82, 0, 0, 0, 0x92, 0, 5}, -1},
        {{0x80, 0, 0, 0, 0x92, 0, 5}, -1},
    };
    for (const auto& [headers, type] : cases) {
        EXPECT_EQ(StreamType(headers), type) << testing::PrintToString(headers);
    }
    const unsigned char headers[] = {0x92, 0, 5, 0};
    EXPECT_EQ(StreamAnalysis().GetExtendheadStreamtype(headers, -4), -1);
}

TEST(StreamAnalysis, StepsOverEachKnownHeaderAndStopsAtAnyOther) {
    constexpr std::string_view kShort = "\x80\x81\x83\x84\x85\x89\x94";
    constexpr std::string_view kLong = "\x82\x88\x90\x91\x93";
    for (int type = 0; type <= 0xFF; ++type) {
        const auto among = [&](auto types) { return types.find(char(type)) != types.npos; };
        const int length = among(kShort) ? 4 : among(kLong) ? 8 : type == 0x92 ? 0 : -1;
        // Each stream type here is the offset of its header.
        const auto first = static_cast<unsigned char>(type);
        EXPECT_EQ(StreamType({first, 0, 0, 0, 0x92, 0, 4, 0, 0x92, 0, 8, 0}), length) << type;
    }
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the figures of KStatus against loads that the tests create themselves, such as a busy
 * loop, touched memory and a file of known size, or against the standard library's answer.
 * Processor usage is a rate between two calls on one object, so a test calls once to open the
 * interval and again to read it. Output variables start from a marker value where a test must show
 * whether a call wrote to them. Some tests skip where the system gives no figures.
 */
#include <gmock/gmock.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <thread>

#include <kmr/KStatus.h>

#include "support/TempFolder.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

using namespace std::string_literals;

constexpr unsigned long long kMebibyte = 1024 * 1024;
constexpr unsigned long long kUntouched = 77;

unsigned long long MemoryUsage() {
    unsigned long long bytes = kUntouched;
    EXPECT_EQ(KStatus::instance()->getMemoryUsage(bytes), 0);
    return bytes;
}

TEST(StatusOfProcess, ProcessorTimeFollowsTheLoad) {
    KStatus status;
    // A busy machine gives the thread less than a whole processor, and std::clock() knows how much.
    EXPECT_TRUE(Eventually([&] {
        // Opens the interval; its result covers the time before the loop and is dropped.
        status.getCpuUsage();
        const std::clock_t start = std::clock();
        // Spins and does not sleep, because only a running thread uses processor time.
        const Stopwatch watch;
        while (watch.Elapsed() < 100ms) continue;
        const auto usedMs = (std::clock() - start) * 1000 / CLOCKS_PER_SEC;
        // If 80 ms were used in 100 ms, this is 80 and a usage from 72 to 88 is accepted.
        const auto percent = usedMs * 100 / watch.Elapsed().count();
        const int usage = status.getCpuUsage();
        return usage > 0 && std::abs(usage - percent) <= percent / 10;
    }));
    EXPECT_TRUE(Eventually([&] {
        std::this_thread::sleep_for(50ms);
        // Each call also opens the next interval, so the load of the loop has left the figure
        // after one round at most.
        return status.getCpuUsage() < 5;
    }));
}

TEST(StatusOfProcess, MemoryFollowsWhatIsTouched) {
    const auto before = MemoryUsage();
#ifdef _WIN32
    if (before == 0) GTEST_SKIP() << "Wine tells no private bytes";
#endif
    std::vector<char> block(100 * kMebibyte);
    // Once the block escapes, no compiler may leave out its allocation or the writes.
    [[maybe_unused]] static char* volatile escaped;
    escaped = block.data();
    // Memory is handed out by the page, so one write every 4096 bytes is enough to make the whole
    // block count.
    for (std::size_t i = 0; i < block.size(); i += 4096) static_cast<volatile char&>(block[i]) = 1;
    // The difference is unsigned: if usage had shrunk, it would wrap to a huge value and fail the
    // upper limit.
    const auto growth = MemoryUsage() - before;
    EXPECT_GE(growth, 95 * kMebibyte);
    EXPECT_LE(growth, 1000 * kMebibyte) << "even with a sanitizer's shadow";
}

TEST(Status, ARateHasNoValueAtItsFirstSample) {
    EXPECT_EQ(KStatus().getCpuUsage(), 0);
}

TEST(Status, CountsBytesReadAndWrittenApart) {
    KStatus& status = *KStatus::instance();
    const TempFolder folder;
    unsigned long long read[2] = {};
    unsigned long long written[2] = {};
    ASSERT_EQ(status.getIOBytes(&read[0], &written[0]), 0);
    WriteFile(folder.Path("file"), std::string(kMebibyte, 'x'));
    for (int i = 0; i < 3; ++i) ReadFile(folder.Path("file"));
    // Either pointer may be null, and the other counter is still filled in.
    ASSERT_EQ(status.getIOBytes(&read[1], nullptr), 0);
    ASSERT_EQ(status.getIOBytes(nullptr, &written[1]), 0);
#ifdef _WIN32
    if (read[1] == 0 && written[1] == 0) GTEST_SKIP() << "Wine answers, but counts nothing";
#endif
    // The division drops what is below a whole MiB, so small reads and writes elsewhere in the
    // process do not disturb the counts of 1 and 3.
    EXPECT_EQ((written[1] - written[0]) / kMebibyte, 1);
    EXPECT_EQ((read[1] - read[0]) / kMebibyte, 3);
}

TEST(Status, GivesTheSpaceOfAVolumeOrFailsWithoutWriting) {
    KStatus& status = *KStatus::instance();
    const TempFolder folder;
    auto available = kUntouched;
    auto total = kUntouched;
    EXPECT_EQ(status.getDiskUsage(folder.Path("no/such").c_str(), &available, &total), -1);
    EXPECT_EQ(status.getDiskUsage(folder.Path().c_str(), nullptr, &total), -1);
    EXPECT_EQ(status.getDiskUsage(folder.Path().c_str(), &available, nullptr), -1);
    // All three failures, the unknown path and each null pointer, must leave the other outputs as
    // they were.
    EXPECT_EQ(available, kUntouched);
    EXPECT_EQ(total, kUntouched);

    ASSERT_EQ(status.getDiskUsage(folder.Path().c_str(), &available, &total), 0);
    EXPECT_EQ(total, std::filesystem::space(folder.Path()).capacity);
    EXPECT_GT(available, kUntouched);
    EXPECT_LE(available, total);
}

TEST(Status, AppendsTheAdaptersAndSamplesExactlyThose) {
    KStatus status;
    std::vector<AdapterInfo> adapters{AdapterInfo{"mine", "", "", "", ""}};
    const int result = status.getAdapterInfo(adapters);
    // The list is appended to and not cleared, so the entry put in beforehand is taken off the
    // count.
    const int count = static_cast<int>(adapters.size()) - 1;
    EXPECT_EQ(result == 0, count > 0);
    EXPECT_STREQ(adapters[0].name, "mine");

    // Goes one step past both ends. With two adapters the indexes run from -1 to 2, and just 0 and
    // 1 exist.
    for (int index = -1; index <= count; ++index) {
        const bool exists = index >= 0 && index < count;
        auto sent = kUntouched;
        auto received = kUntouched;
        auto bandwidth = kUntouched;
        EXPECT_EQ(status.getNetState(index, sent, received, bandwidth), exists ? 0 : -1);
        // The first sample has nothing to compare with, so both rates are 0, while the bandwidth
        // is known at once. A missing index writes to none of the three.
        EXPECT_EQ(sent, exists ? 0 : kUntouched);
        EXPECT_EQ(received, exists ? 0 : kUntouched);
        EXPECT_EQ(bandwidth == kUntouched, !exists);
    }
}

TEST(Status, TheSerialNumberIsTheFirstHardwareAddress) {
    std::vector<AdapterInfo> adapters;
    if (KStatus::instance()->getAdapterInfo(adapters) != 0) GTEST_SKIP() << "no network adapter";
    // The address has 17 characters, so 18 is the smallest size that also holds the terminator. In
    // a buffer of 40 the other 23 bytes must become zero, which the '#' filling makes visible.
    for (const int size : {18, 40}) {
        std::string buffer(size, '#');
        EXPECT_EQ(KStatus::instance()->getSerialNum(buffer.data(), size), 0);
        EXPECT_EQ(buffer, adapters[0].mac + std::string(size - 17, '\0'));
    }
}

// The sizes 17, 7 and 4 all fall short of the 18 needed. The text is cut at its first NUL, trimmed
// at both ends and padded with zeros. " no end" has no terminator but gains room for one by losing
// its leading space, while "full" has to give up its last letter.
TEST(Status, ABufferTooSmallForTheSerialNumberKeepsItsOwnTextTrimmed) {
    const std::pair<std::string, std::string> cases[] = {
        {" \town \0##########"s, "own" + std::string(14, '\0')},
        {" no end", "no end\0"s},
        {"full", "ful\0"s},
    };
    for (const auto& [before, after] : cases) {
        std::vector<char> buffer(before.begin(), before.end());
        const int size = static_cast<int>(buffer.size());
        // A size of 0 is refused before the buffer is touched, or the next call would not find the
        // text it expects.
        EXPECT_EQ(KStatus::instance()->getSerialNum(buffer.data(), 0), -2);
        EXPECT_EQ(KStatus::instance()->getSerialNum(buffer.data(), size), -1);
        EXPECT_EQ(std::string(buffer.data(), size), after);
    }
    EXPECT_EQ(KStatus::instance()->getSerialNum(nullptr, 32), -2);
}

TEST(Status, ManyThreadsMaySampleAnObjectAndItsCopiesAtOnce) {
#ifdef _WIN32
    const int limit = INT_MAX;  // the system's counter may overshoot in a short interval
#else
    // Usage counts 100 for each processor, so eight of them allow up to 800.
    const int limit = 100 * static_cast<int>(std::thread::hardware_concurrency());
#endif
    constexpr int kThreads = 4;
    KStatus shared;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // Each thread samples a copy of its own, made from `shared` as the thread is created. The
        // lambda is mutable because sampling changes the copy.
        threads.emplace_back([&, status = shared]() mutable {
            for (int round = 0; round < 50; ++round) {
                unsigned long long value = 0;
                // One variable takes all three outputs, as their values do not matter here; the
                // call just adds to the concurrent sampling.
                status.getNetState(0, value, value, value);
                status.getMemoryUsage(value);
                EXPECT_THAT(status.getCpuUsage(),
                            testing::AllOf(testing::Ge(0), testing::Le(limit)));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace kmr::test

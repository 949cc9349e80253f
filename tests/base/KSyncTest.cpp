#include <gmock/gmock.h>

#include <thread>

#include <kmr/KSync.h>

#include "support/Wait.h"

namespace kmr::test {
namespace {

TEST(Sync, AMutexExcludesOthersButNotItsHolder) {
    constexpr int kRounds = 10'000;
    KMutex mutex;
    int count = 0;
    // Taking it twice is what this proves, and what the analysis forbids in the library's code.
    const auto add = [&]() KMR_NO_THREAD_SAFETY_ANALYSIS {
        for (int i = 0; i < kRounds; ++i) {
            const KMutexGuard outer(&mutex);
            const KMutexGuard inner(&mutex);
            ++count;
        }
    };
    std::thread other(add);
    add();
    other.join();
    EXPECT_EQ(count, 2 * kRounds);
}

TEST(Sync, OneWaitConsumesAllEarlierSignals) {
    KEvent event;
    event.SetEvent();
    event.SetEvent();
    EXPECT_EQ(event.TimedWait(0), 1);

    const Stopwatch watch;
    EXPECT_EQ(event.TimedWait(30), 0);
    EXPECT_GE(watch.Elapsed(), 20ms);

    event.SetEvent();
    event.Reset();
    EXPECT_EQ(event.TimedWait(0), 0);
}

TEST(Sync, NoSignalIsLostBetweenTwoThreads) {
    constexpr int kRounds = 200;
    KEvent ping;
    KEvent pong;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(ping.Wait(), 1);
            pong.SetEvent();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.SetEvent();
        EXPECT_EQ(pong.TimedWait(static_cast<int>(kPatience.count())), 1);
    }
    other.join();
}

TEST(Sync, AWaitInLockLetsTheSignallerIn) {
    KEvent event;
    bool ready = false;
    event.Lock();
    std::thread other([&] {
        event.Lock();
        event.SetEventInLock();
        ready = true;
        event.Unlock();
    });
    EXPECT_FALSE(ready);
    EXPECT_EQ(event.TimedWaitInLock(static_cast<int>(kPatience.count())), 1);
    EXPECT_TRUE(ready);
    event.Unlock();
    other.join();
}

}  // namespace
}  // namespace kmr::test

#include <gmock/gmock.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <atomic>

#include <kmr/KThread.h>

#include "support/Journal.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

struct Worker {
    int Beat(KThread* /*thread*/) { return ++beats < lastBeat ? result : -5; }

    int Loop(KThread* thread) {
        ++beats;
        while (thread->IsRunning()) KThread::SleepMs(1);
        ended = true;
        return 1;
    }

    int result = 0;
    int lastBeat = 0;
    std::atomic<int> beats{0};
    bool ended = false;
};

TEST(Thread, GoesFromIdleThroughRunningAndStoppingBackToIdle) {
    Worker worker;
    KRunner<Worker> runner(&Worker::Loop, &worker);
    runner.SetThreadName("a name of more than fifteen characters");
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(runner.Stop(), 0);
        runner.SignalStop();
        EXPECT_TRUE(runner.IsIdle());

        worker.ended = false;
        EXPECT_EQ(runner.Start(), 0);
        EXPECT_EQ(runner.Start(), -1);
        EXPECT_TRUE(runner.IsRunning());
        EXPECT_TRUE(KRunner<Worker>(runner).IsIdle()) << "a copy does not share the thread";

        runner.SignalStop();
        EXPECT_TRUE(runner.IsStopping());
        runner.Stop();
        EXPECT_TRUE(worker.ended);
        EXPECT_EQ(worker.beats, round);
    }
}

TEST(Thread, DestructionStopsAndJoins) {
    Worker worker;
    KRunner<Worker>(&Worker::Loop, &worker).Start();
    EXPECT_TRUE(worker.ended);
}

TEST(Thread, AHeartbeatPausesAfterZeroGoesOnAfterPositiveAndEndsAfterNegative) {
    const auto timeToEnd = [](int result, int beats) {
        Worker worker{result, beats};
        KRunner<Worker> runner(&Worker::Beat, &worker, RUNNER_TYPE_HEARTBEAT);
        const Stopwatch watch;
        runner.Start();
        EXPECT_TRUE(Eventually([&] { return runner.IsStopping(); }));
        runner.Stop();
        EXPECT_EQ(worker.beats, beats);
        return watch.Elapsed();
    };
    EXPECT_GE(timeToEnd(0, 6), 40ms);
    EXPECT_LT(timeToEnd(1, 100'000), kPatience);
}

TEST(Thread, APlainFunctionGetsItsArgumentAndItsThread) {
    void* seen = nullptr;
    KRunner<void> runner;
    EXPECT_EQ(runner.Start(), 0) << "without a target the thread just ends";
    runner.Stop();

    runner.SetRunner(
        [](void* arg, void* thread) {
            *static_cast<void**>(arg) = thread;
            return 0;
        },
        &seen);
    runner.Start();
    runner.Stop();
    EXPECT_EQ(seen, static_cast<KThread*>(&runner));
}

TEST(Thread, MayBeDestroyedOnItsOwnThreadAtOnceWhichThenLeavesItAlone) {
    // Many rounds, since the thread may end before, while or after Start() returns.
    constexpr int kRounds = 200;
    for (const kmr_runner_type_e type : {RUNNER_TYPE_ONCE, RUNNER_TYPE_HEARTBEAT}) {
        std::atomic<int> destroyed{0};
        for (int round = 0; round < kRounds; ++round) {
            auto* runner = new KRunner<void>(
                [](void* count, void* thread) {
                    delete static_cast<KThread*>(thread);
                    ++*static_cast<std::atomic<int>*>(count);
                    return 1;
                },
                &destroyed, type);
            ASSERT_EQ(runner->Start(), 0);
        }
        EXPECT_TRUE(Eventually([&] { return destroyed == kRounds; })) << "type " << type;
    }
}

TEST(Thread, ANegativeSleepReturnsAtOnce) {
    const Stopwatch watch;
    KThread::SleepMs(-1);
    EXPECT_LT(watch.Elapsed(), kPatience);
}

#ifndef _WIN32  // pthreads reads a thread's name back only on Linux
TEST(Thread, ARenameTakesEffectAtTheNextStart) {
    Journal<std::string> names;
    KRunner<void> runner(
        [](void* journal, void* thread) {
            char name[16];
            pthread_getname_np(pthread_self(), name, sizeof(name));
            static_cast<Journal<std::string>*>(journal)->Add(name);
            while (static_cast<KThread*>(thread)->IsRunning()) KThread::SleepMs(1);
            return 0;
        },
        &names);
    runner.SetThreadName("first");
    runner.Start();
    runner.SetThreadName("second");
    names.Await(1);
    runner.Stop();
    runner.Start();
    EXPECT_THAT(names.Await(2), testing::ElementsAre("first", "second"));
}
#endif

}  // namespace
}  // namespace kmr::test

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <kmr/kmr.h>

namespace {

constexpr int kBatch = 10'000;

class Counter : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(Counter);

public:
    long long Count() const { return m_nCount; }
    void AwaitCount(long long count,
                    std::chrono::microseconds poll = std::chrono::microseconds(50)) const {
        while (m_nCount < count) std::this_thread::sleep_for(poll);
    }

private:
    void OnCount(kmr::KMsg* /*msg*/) { ++m_nCount; }
    void OnTimer(unsigned /*timerId*/) override { ++m_nCount; }

    std::atomic<long long> m_nCount{0};
};

KMR_DEFINE_HANDLER(Counter) {
    map.Request("Count", &Counter::OnCount);
}

struct Host {
    explicit Host(int workers = 0) {
        kmr::KMsg::BindKernel(&bus);
        counter->SetThreadNum(workers);
        bus.AddHandler(counter);
        bus.InitKernel();
    }

    kmr::KMsgBus bus;
    const kmr::KRef<Counter> counter = new Counter;
};

/// From taking a message out of the pool to the return of its handler.
void BusDelivery(benchmark::State& state, bool sync, int workers) {
    Host host(workers);
    host.bus.Start();
    kmr::Json::Value payload;
    while (state.KeepRunningBatch(kBatch)) {
        const long long before = host.counter->Count();
        for (int i = 0; i < kBatch; ++i) kmr::KMsg::SimpleCall(sync, "Count", payload, 0, 0);
        host.counter->AwaitCount(before + kBatch);
    }
}

BENCHMARK_CAPTURE(BusDelivery, synchronous, true, 0)->UseRealTime();
BENCHMARK_CAPTURE(BusDelivery, to_a_driver, false, 0)->UseRealTime();
BENCHMARK_CAPTURE(BusDelivery, to_a_worker, false, 1)->UseRealTime();

/// One expiry among `state.range(0)` timers of 0 ms, which are due again as soon as they have
/// fired: the driver fires them back to back, and the processor time of the process is the cost of
/// an expiry.
void BusTimerExpiry(benchmark::State& state) {
    Host host;
    for (int i = 0; i < state.range(0); ++i) host.counter->SetTimer(0);
    host.bus.Start();
    while (state.KeepRunningBatch(100 * kBatch)) {
        // Seldom, as the waiting counts too.
        host.counter->AwaitCount(host.counter->Count() + 100 * kBatch,
                                 std::chrono::milliseconds(2));
    }
}

BENCHMARK(BusTimerExpiry)
    ->Arg(200)
    ->Arg(2'000)
    ->Arg(20'000)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

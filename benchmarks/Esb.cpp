#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kmr/kmr.h>

#include "support/ChildProcess.h"
#include "support/Peer.h"

namespace {

using kmr::test::Peer;

constexpr int kPeers = 2'000;
// Those of the peers, both ends of their connections, and a few for the library itself.
constexpr int kDescriptors = 2 * kPeers + 64;

/// The configuration of a service on `port`, without a file.
class PortOnly : public kmr::ESBProfiles {
public:
    explicit PortOnly(int port) : m_port(std::to_string(port)) {}

protected:
    int OnRead() override {
        m_strPort = m_port.c_str();
        return 0;
    }

private:
    const std::string m_port;
};

/// Answers Hello, which each peer says once to know that it has been accepted.
class Greeter : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(Greeter);

    void OnHello(kmr::KMsg* msg) {
        kmr::KRef<kmr::KHttp> response;
        kmr::ESBProtoHelper::CreateResponseHttp(response, msg->m_reqHttp.get(), 0, "OK");
        kmr::KMsg::Send(msg->m_strTraderId.c_str(), response.get());
    }
};

KMR_DEFINE_HANDLER(Greeter) {
    map.Request("Hello", &Greeter::OnHello);
}

constexpr char kHello[] =
    "POST Hello HTTP/1.1\r\nAction: Request\r\nCmd: Hello\r\nCSeq: 1\r\nDispatch: d\r\n"
    "From: f\r\n\r\n";

unsigned long long PrivateBytes() {
    unsigned long long bytes = 0;
    kmr::KStatus::instance()->getMemoryUsage(bytes);
    return bytes;
}

/// An ESB host with 2,000 peers that were answered once and then stay silent, each checked every
/// 30 ms as hosts check them. Each iteration is a second of that idleness: the processor time is
/// that of the whole process, so its column reads in milliseconds of one core per second.
void IdleEsbPeers(benchmark::State& state) {
    if (!kmr::test::RaiseDescriptorLimit(kDescriptors)) {
        return state.SkipWithError("the system allows too few descriptors");
    }
    kmr::KMsgBus bus;
    kmr::KMsg::BindKernel(&bus);
    const int port = kmr::test::FreePort();
    const kmr::KRef<kmr::ESBService> service = new kmr::ESBService;
    service->AddProfiles(new PortOnly(port));
    bus.AddHandler(service);
    bus.AddHandler(new kmr::ESBParser);
    bus.AddHandler(new Greeter);
    if (bus.InitKernel() != 0) return state.SkipWithError("the service does not listen");
    bus.Start();

    const unsigned long long before = PrivateBytes();
    std::vector<Peer> peers(kPeers);
    for (Peer& peer : peers) {
        peer = Peer::Connect(port);
        if (!peer.Send(kHello) || peer.ReceiveThrough("\r\n\r\n").empty()) {
            return state.SkipWithError("a peer was not answered");
        }
    }
    const unsigned long long after = PrivateBytes();

    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["KiB_per_peer"] = static_cast<double>(after - before) / 1024 / kPeers;
    bus.AntinitKernel();
}

BENCHMARK(IdleEsbPeers)
    ->Iterations(10)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

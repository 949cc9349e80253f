/*
 * Measures echo round trips over loopback for two engine types. The engine hands what a connection
 * receives to one shared handler, which sends it back on the same socket id, while the peers on
 * the benchmark's own thread send and then collect the replies.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include <kmr/KNetEngine.h>

#include "support/Peer.h"

namespace {

using kmr::test::Peer;

class Echo : public kmr::KSocketHandler {
public:
    explicit Echo(kmr::KNetEngine& engine) : m_engine(engine) {}

    // The listener's handler also takes each accepted connection, so one object serves them all
    // and tells them apart only by `sid`.
    void OnConnect(unsigned, unsigned, const char*, int,
                   kmr::KRef<kmr::KSocketHandler>* newHandler) override {
        *newHandler = this;
    }
    void OnData(unsigned sid, const char* data, int len, const char*, int) override {
        m_engine.Send(sid, data, len);
    }
    void OnClose(unsigned, int) override {}

private:
    // Not owned: the engine has to outlive the handler's last callback.
    kmr::KNetEngine& m_engine;
};

/// A round trip of 128 bytes over loopback, with `state.range(0)` connections in flight at once.
void TcpEcho(benchmark::State& state, kmr::NetEngineType type) {
    kmr::KNetEngine engine;
    engine.StartEngine(type);
    const int port = kmr::test::FreePort();
    engine.StartTcpServer(engine.CreateSocket(new Echo(engine)), kmr::test::kLoopback, port);

    const std::string message = kmr::test::Pattern(128);
    std::vector<Peer> peers(state.range(0));
    for (Peer& peer : peers) {
        // The first round trip waits for the connection to be accepted.
        peer = Peer::Connect(port);
        peer.Send(message);
        peer.Receive(message.size());
    }

    // Each pass counts as one iteration per peer, so with 16 peers the reported time is a
    // sixteenth of a pass.
    while (state.KeepRunningBatch(state.range(0))) {
        // All messages leave before the first reply is read; a send and receive per peer would
        // keep just one in flight.
        for (const Peer& peer : peers) peer.Send(message);
        for (const Peer& peer : peers) {
            if (peer.Receive(message.size()) != message) return state.SkipWithError("a wrong echo");
        }
    }
}

BENCHMARK_CAPTURE(TcpEcho, completion_port, kmr::NET_ENGINE_IOCP_ONLY)
    ->Arg(1)
    ->Arg(16)
    ->UseRealTime();
BENCHMARK_CAPTURE(TcpEcho, select, kmr::NET_ENGINE_SELECT)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

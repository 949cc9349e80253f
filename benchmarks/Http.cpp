/*
 * Times the HTTP header parser on one prebuilt request header, fed whole or a byte at a time to a
 * single message that is reset after each pass.
 */
#include <benchmark/benchmark.h>

#include <string>

#include <kmr/KHttp.h>

namespace {

/// Parses a header of `state.range(0)` fields that arrives in pieces of `pieceSize` bytes.
void ParseHeader(benchmark::State& state, std::size_t pieceSize) {
    std::string header = "POST /Echo HTTP/1.1\r\n";
    for (int i = 0; i < state.range(0); ++i) {
        // 7919 shares no factor with 9000, so the names stay distinct for up to 9000 fields, and
        // they come unsorted: 1000, 8919, 7838.
        const int scattered = 1000 + i * 7919 % 9000;
        header += "Field-" + std::to_string(scattered) + ": a value of the usual length\r\n";
    }
    header += "\r\n";

    kmr::KHttp msg;
    for ([[maybe_unused]] auto iteration : state) {
        int result = 0;
        for (std::size_t at = 0; at < header.size(); at += pieceSize) {
            const std::size_t size = std::min(pieceSize, header.size() - at);
            result = msg.ParseHeader(&header[at], static_cast<int>(size));
        }
        // Only the result of the last piece is judged, as earlier ones end inside the header.
        if (result <= 0) state.SkipWithError("the header was not parsed");
        msg.Reset();
    }
    state.SetBytesProcessed(state.iterations() * header.size());
}

BENCHMARK_CAPTURE(ParseHeader, whole, 1 << 20)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_CAPTURE(ParseHeader, bytewise, 1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

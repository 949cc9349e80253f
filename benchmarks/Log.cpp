/*
 * Times one formatted log call at two levels through the process-wide logger.
 */
#include <benchmark/benchmark.h>

#include <kmr/KPrintLog.h>

#include "support/TempFolder.h"

namespace {

void LogLine(benchmark::State& state, int level) {
    const kmr::test::TempFolder folder;
    kmr::KPrintLog& log = kmr::KPrintLog::m_logger;
    log.SetFile(folder.Path("log").c_str());
    for ([[maybe_unused]] auto iteration : state) {
        log.Log(__FILE__, __LINE__, "bench", level, "peer %s sent %d bytes", "127.0.0.1", 128);
    }
    // The logger outlives this function but `folder` does not, so its file is unset before
    // `folder` is destroyed.
    log.SetFile(nullptr);
}

BENCHMARK_CAPTURE(LogLine, filtered, kmr::KLOG_DEBUG);
BENCHMARK_CAPTURE(LogLine, written, kmr::KLOG_INFO);

}  // namespace

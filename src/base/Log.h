#pragma once

#include <kmr/KPrintLog.h>
#include <kmr/KStr.h>

namespace kmr {

/// Where the log lines of a component say they come from.
struct LogSource {
    const char* path;
    const char* module = "";
};

/// What the library needs from the logger beyond its public interface.
struct KPrintLogAccess {
    static bool Passes(const LogSource& source, int level) {
        return KPrintLog::m_logger.Passes(source.module, level);
    }

    /// KPrintLog::GetFile(), safe while another thread sets the prefix.
    static KStr CopyPrefix() {
        KMutexGuard guard(&KPrintLog::m_logger.m_lock);
        return KPrintLog::m_logger.m_szPrefix;
    }
};

}  // namespace kmr

/// Logs a line. The arguments of a filtered line are not evaluated.
#define KMR_LOG(source, level, ...) KMR_LOG_AT(source, __LINE__, level, __VA_ARGS__)

/// For the few lines whose number is fixed, because operators search their logs for it.
#define KMR_LOG_AT(source, line, level, ...)                                            \
    do {                                                                                \
        if (::kmr::KPrintLogAccess::Passes(source, level))                              \
            ::kmr::KPrintLog::m_logger.Log((source).path, line, (source).module, level, \
                                           __VA_ARGS__);                                \
    } while (false)

#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include <kmr/KExport.h>
#include <kmr/KSync.h>

namespace kmr {

/// The levels that have a text in a log line.
enum kmr_log_level_e {
    KLOG_DEBUG = 2,
    KLOG_INFO = 4,
    KLOG_ERR = 6,
};

/// The process-wide logger. Any thread may call any operation; none fails, and all return 0.
///
/// Nothing is written anywhere until SetFile(), SetStderr() or SetSyslog() asks for it. A line is
/// written when its level reaches the threshold of its module or, without one, the global
/// threshold. A filtered line takes no lock, and no line allocates memory. Lines are cut to 4093
/// bytes, end in CR LF unless the text ends in a line feed, and look like this in a file, with the
/// last component of the source:
///
///     [0711 10:00:00.042][main.cpp:12] TID 4242 [INFO] text
///
/// The copy on the standard error stream has neither the date nor the source:
///
///     10:00:00.042 TID 4242 [INFO] text
///
/// The texts are written byte for byte; those of the library's ESB classes are in GBK.
class KMR_API KPrintLog {
public:
    static KPrintLog m_logger;
    static KPrintLog* instance() { return &m_logger; }

    /// Closes the log file and sets the prefix of the next: "<prefix>-2016-07-11-10-00-00.log".
    /// Missing folders are created. A new file starts each day and at the size limit. A null or
    /// empty prefix switches file output off, and one of more than 995 characters opens no file.
    int SetFile(const char* prefix);
    /// The size beyond which a new file starts, 2 GiB at first. 0 is ignored.
    int SetFileSize(unsigned bytes);
    /// Copies each line to the standard error stream.
    int SetStderr(bool on);
    /// Copies each line to the debugger output (on Linux, to syslog).
    int SetSyslog(bool on);
    /// The global threshold, KLOG_INFO at first.
    int SetLevel(int level);
    /// The threshold of one module; there is room for 64 names of up to 31 characters.
    /// A negative `level` removes the module's threshold and a null `module` removes all.
    int SetModuleLevel(const char* module, int level);

    int GetLevel() const { return m_nLevel; }
    /// The prefix, empty without file output. The next SetFile() overwrites the text.
    const char* GetFile() const { return m_szPrefix; }

    /// Logs one line. Only the last component of `file` is shown; `module` may be null.
    int Log(const char* file, int line, const char* module, int level, const char* fmt, ...)
        KMR_PRINTF(6, 7);
    int LogV(const char* file, int line, const char* module, int level, const char* fmt,
             va_list args) KMR_PRINTF(6, 0);

protected:
    /// Makes the file named after this local time the current one.
    int create_log_file(int year, int month, int day, int hour, int minute, int second);
    /// Creates the missing folders of a file's path. Returns false when one cannot be created.
    bool MakeSureDirectoryExist(const char* path);

private:
    friend struct KPrintLogAccess;

    /// A module's threshold, made of atomics so that the filter reads it without a lock.
    struct ModuleLevel {
        bool IsUsed() const;
        bool IsNamed(const char* module) const;
        void Store(const char* module, int threshold);
        void CopyFrom(const ModuleLevel& other);

        std::array<std::atomic<char>, 32> name{};
        std::atomic<int> level{0};
    };
    /// Year, month, day, hour, minute and second.
    using Stamp = std::array<int, 6>;

    bool Passes(const char* module, int level) const;
    std::size_t FindModule(const char* module) const;
    void EditModules(const char* module, int level);
    void WriteToFile(const Stamp& now, const char* line, int len);
    void CloseFile() KMR_REQUIRES(m_lock);

    std::atomic<bool> m_bStderr{false};
    std::atomic<bool> m_bSyslog{false};
    std::atomic<bool> m_bFileOutput{false};

    KMutex m_lock;  // serialises changes of m_modules too
    Stamp m_opened KMR_GUARDED_BY(m_lock){};
    char m_szPrefix[1000] KMR_GUARDED_BY(m_lock) = {};
    std::uint64_t m_nWritten KMR_GUARDED_BY(m_lock) = 0;
    std::intptr_t m_hFile KMR_GUARDED_BY(m_lock) = -1;

    std::atomic<unsigned> m_nSizeLimit{0x80000000};
    std::atomic<int> m_nLevel{KLOG_INFO};
    std::array<ModuleLevel, 64> m_modules{};     // the used entries come first
    std::atomic<unsigned> m_nModulesVersion{0};  // odd while m_modules changes
};

/// A logging call for compilers without variadic macros. It owns none of its texts.
///
///     #define LOG_INFO kmr::KPrintLogVC6(__FILE__, __LINE__, "app", kmr::KLOG_INFO)
///     LOG_INFO("%d peers", count);
class KMR_API KPrintLogVC6 {
public:
    KPrintLogVC6(const char* file, int line, const char* module, int level)
        : m_pFile(file), m_nLine(line), m_pModule(module), m_nLevel(level) {}

    void operator()(const char* fmt, ...) const KMR_PRINTF(2, 3);

private:
    const char* m_pFile;
    int m_nLine;
    const char* m_pModule;
    int m_nLevel;
};

}  // namespace kmr

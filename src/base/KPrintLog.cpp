#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include <kmr/KPrintLog.h>
#include <kmr/KStr.h>
#include <kmr/KTime.h>

#include "base/Text.h"
#include "platform/Diagnostics.h"
#include "platform/File.h"
#include "platform/Thread.h"

namespace kmr {
namespace {

constexpr int kMaxLineText = 4093;  // leaves room for CR, LF and NUL in 4 KiB
constexpr int kFileNameSize = 1020;
constexpr int kDateFields = 3;  // the leading fields of a Stamp
constexpr char kSeparators[] = "/\\";

const char* LevelText(int level) {
    switch (level) {
        case KLOG_DEBUG:
            return "[DEBUG]";
        case KLOG_INFO:
            return "[INFO]";
        case KLOG_ERR:
            return "[ERR]";
        default:
            return "[]";
    }
}

const char* LastComponent(const char* path) {
    const std::string_view text = View(path);
    return text.data() + (text.find_last_of(kSeparators) + 1);
}

/// One formatted line with its line end.
struct LogLine {
    KMR_PRINTF(5, 0)
    LogLine(const char* file, int line, int level, const char* fmt, va_list args)
        : levelText(LevelText(level)) {
        messageStart = KStr::sprintf_x(
            text, kMaxLineText + 1, "[%02d%02d %02d:%02d:%02d.%03d][%s:%d] TID %d %s ",
            time.m_nMonth, time.m_nDay, time.m_nHour, time.m_nMinute, time.m_nSecond,
            time.m_nMillisecond, LastComponent(file), line, threadId, levelText);
        const int room = kMaxLineText - messageStart;
        const int wanted = fmt ? std::vsnprintf(text + messageStart, room + 1, fmt, args) : 0;
        length = messageStart + std::clamp(wanted, 0, room);
        if (text[length - 1] != '\n') {
            text[length++] = '\r';
            text[length++] = '\n';
        }
        text[length] = '\0';
    }

    void WriteToStderr() const {
        std::fprintf(stderr, "%02d:%02d:%02d.%03d TID %d %s %s", time.m_nHour, time.m_nMinute,
                     time.m_nSecond, time.m_nMillisecond, threadId, levelText, text + messageStart);
    }

    const KTime time{KTime::Now()};
    const int threadId = platform::CurrentThreadId();
    const char* const levelText;
    int messageStart;
    int length;
    char text[kMaxLineText + 3];
};

}  // namespace

bool KPrintLog::ModuleLevel::IsUsed() const {
    return name[0] != '\0';
}

bool KPrintLog::ModuleLevel::IsNamed(const char* module) const {
    for (const auto& stored : name) {
        if (stored != *module) return false;
        if (*module++ == '\0') return true;
    }
    return false;
}

void KPrintLog::ModuleLevel::Store(const char* module, int threshold) {
    const std::string_view kept = View(module).substr(0, name.size() - 1);
    std::fill(std::copy(kept.begin(), kept.end(), name.begin()), name.end(), '\0');
    level = threshold;
}

void KPrintLog::ModuleLevel::CopyFrom(const ModuleLevel& other) {
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = other.name[i].load();
    level = other.level.load();
}

int KPrintLog::SetFile(const char* prefix) {
    KMutexGuard guard(&m_lock);
    CloseFile();
    m_bFileOutput = KStr::strcpy_x(m_szPrefix, sizeof(m_szPrefix), prefix ? prefix : "") > 0;
    return 0;
}

int KPrintLog::SetFileSize(unsigned bytes) {
    if (bytes > 0) m_nSizeLimit = bytes;
    return 0;
}

int KPrintLog::SetStderr(bool on) {
    m_bStderr = on;
    return 0;
}

int KPrintLog::SetSyslog(bool on) {
    m_bSyslog = on;
    return 0;
}

int KPrintLog::SetLevel(int level) {
    m_nLevel = level;
    return 0;
}

int KPrintLog::SetModuleLevel(const char* module, int level) {
    KMutexGuard guard(&m_lock);
    ++m_nModulesVersion;
    EditModules(module, level);
    ++m_nModulesVersion;
    return 0;
}

void KPrintLog::EditModules(const char* module, int level) {
    if (!module) {
        for (ModuleLevel& entry : m_modules) entry.Store("", 0);
        return;
    }
    const std::size_t index = FindModule(module);
    if (*module == '\0' || index == m_modules.size()) return;

    if (level >= 0) {
        m_modules[index].Store(module, level);
    } else if (m_modules[index].IsUsed()) {
        ModuleLevel& last = m_modules[FindModule("") - 1];
        m_modules[index].CopyFrom(last);
        last.Store("", 0);
    }
}

/// The index of the module's entry, else of the first unused one, else the size of the table.
std::size_t KPrintLog::FindModule(const char* module) const {
    std::size_t i = 0;
    while (i < m_modules.size() && m_modules[i].IsUsed() && !m_modules[i].IsNamed(module)) ++i;
    return i;
}

bool KPrintLog::Passes(const char* module, int level) const {
    if (!module) return level >= m_nLevel;
    // A sequence lock: the answer counts only if no change of the table overlapped the scan.
    for (;; std::this_thread::yield()) {
        const unsigned version = m_nModulesVersion;
        const std::size_t index = FindModule(module);
        const bool listed = index < m_modules.size() && m_modules[index].IsUsed();
        const int threshold = listed ? m_modules[index].level : m_nLevel;
        if (version % 2 == 0 && version == m_nModulesVersion) return level >= threshold;
    }
}

int KPrintLog::Log(const char* file, int line, const char* module, int level, const char* fmt,
                   ...) {
    va_list args;
    va_start(args, fmt);
    LogV(file, line, module, level, fmt, args);
    va_end(args);
    return 0;
}

int KPrintLog::LogV(const char* file, int line, const char* module, int level, const char* fmt,
                    va_list args) {
    if (!Passes(module, level) || !(m_bFileOutput || m_bStderr || m_bSyslog)) return 0;

    const LogLine entry(file, line, level, fmt, args);
    if (m_bStderr) entry.WriteToStderr();
    if (m_bSyslog) platform::WriteDebugOutput(entry.text);
    if (m_bFileOutput) {
        const KTime& t = entry.time;
        WriteToFile({t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond},
                    entry.text, entry.length);
    }
    return 0;
}

void KPrintLog::WriteToFile(const Stamp& now, const char* line, int len) {
    KMutexGuard guard(&m_lock);
    if (!m_bFileOutput) return;

    const bool sameDay = std::equal(now.begin(), now.begin() + kDateFields, m_opened.begin());
    if (m_hFile == platform::kNoFile || !sameDay || m_nWritten > m_nSizeLimit) {
        create_log_file(now[0], now[1], now[2], now[3], now[4], now[5]);
    }
    if (m_hFile == platform::kNoFile) return;
    platform::AppendToFile(m_hFile, line, len);
    m_nWritten += len;
}

int KPrintLog::create_log_file(int year, int month, int day, int hour, int minute, int second) {
    KMutexGuard guard(&m_lock);
    const Stamp stamp{year, month, day, hour, minute, second};
    if (m_hFile != platform::kNoFile && stamp == m_opened) return 0;
    CloseFile();

    char name[kFileNameSize];
    const int len = std::snprintf(name, sizeof(name), "%s-%04d-%02d-%02d-%02d-%02d-%02d.log",
                                  m_szPrefix, year, month, day, hour, minute, second);
    if (len >= kFileNameSize) return 0;

    m_hFile = platform::OpenForAppend(name);
    if (m_hFile == platform::kNoFile && MakeSureDirectoryExist(name)) {
        m_hFile = platform::OpenForAppend(name);
    }
    m_opened = stamp;
    m_nWritten = 0;
    return 0;
}

bool KPrintLog::MakeSureDirectoryExist(const char* path) {
    char folder[4096];
    const std::string_view whole(folder, KStr::strcpy_x(folder, sizeof(folder), path));

    // Only the deepest folder decides: a root, a drive or a server name on the way to it can be
    // neither created nor, in general, looked up.
    bool exists = true;
    for (std::size_t end = whole.find_first_of(kSeparators, 1); end != std::string_view::npos;
         end = whole.find_first_of(kSeparators, end + 1)) {
        const char separator = std::exchange(folder[end], '\0');
        exists = platform::EnsureFolder(folder);
        folder[end] = separator;
    }
    return exists;
}

void KPrintLog::CloseFile() {
    if (m_hFile == platform::kNoFile) return;
    platform::CloseFile(std::exchange(m_hFile, platform::kNoFile));
}

void KPrintLogVC6::operator()(const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    KPrintLog::m_logger.LogV(m_pFile, m_nLine, m_pModule, m_nLevel, fmt, args);
    va_end(args);
}

}  // namespace kmr

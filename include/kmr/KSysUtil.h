#pragma once

#include <vector>

#include <kmr/KExport.h>

namespace kmr {

/// One running process. The texts are cut to fit and padded with NULs.
struct ProcessInfo {
    unsigned id = 0;
    char name[64] = {};   ///< the file name of its executable
    char path[256] = {};  ///< the full path of that file, empty when the process keeps it hidden
};

/// Small services of the system. It has no state, and any thread may call any operation.
class KMR_API KSysUtil {
public:
    static KSysUtil m_sysUtil;
    static KSysUtil* instance() { return &m_sysUtil; }

    /// Copies the current directory into a buffer of `size` bytes, cutting it to fit. Returns 0,
    /// -1 for a null buffer or a `size` below 1, or the system's positive error number.
    int getCurrentPath(char* buf, int size);

    /// Sets the system's clock to `t` seconds since 1970-01-01 00:00:00 UTC. Does nothing without
    /// the right to, or when `t` has no local time.
    void syncTime(long long t);

    /// Appends the running processes to `list`: all of them, or those whose executable is named
    /// exactly `exeName`. Returns 0, or -1 when the processes cannot be listed.
    int GetProcInfo(std::vector<ProcessInfo>& list, const char* exeName = nullptr);
};

}  // namespace kmr

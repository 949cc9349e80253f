#pragma once

#include <kmr/KExport.h>

namespace kmr {

/// Start-up and version of the library. Call Init() and Uninit() from one thread at a time.
class KMR_API KBaseLib {
public:
    KBaseLib() = delete;

    /// Counts one more user and, for the first, starts the socket layer; call it before using the
    /// network. A `logPrefix` that is not null goes to KPrintLog::SetFile(). Returns 0, or the
    /// negated Windows Sockets error when the socket layer cannot start: that call then counts no
    /// user, and the network cannot be used.
    static int Init(const char* logPrefix = nullptr);
    /// Counts one user less and, for the last, stops the socket layer and the log file. Returns 0.
    static int Uninit();

    /// The version banner, three lines of constant text: version, sources and build time.
    static const char* GetLibInfo();
    static const char* GetLibInfo_1_3_X();

    /// The number of Init() calls that no Uninit() has matched.
    static int m_ref;
};

}  // namespace kmr

/// The version banner under plain names, for a program that looks them up at run time.
extern "C" KMR_API const char* GetLibInfo_libkmr();
extern "C" KMR_API const char* GetLibInfo_libkmr_1_3_X();

#pragma once

#include <atomic>
#include <cstdint>

#include <kmr/KExport.h>

namespace kmr {

/// Makes the process leave a minidump with its memory when it crashes.
///
/// The first of these events in the life of the process writes a dump; later ones take the course
/// that they would take without the monitor, once that dump is complete:
/// - an unhandled exception (on Linux, a fatal signal), after which the process ends;
/// - a call of a pure virtual function, after which the runtime ends the process;
/// - an invalid parameter to a runtime function, where the runtime reports those: the function
///   fails and the process goes on;
/// - memory exhaustion in operator new, after which the process flushes its streams and exits
///   with -1.
///
/// A dump holds every secret of the process. On Linux only its owner can read it, and it leaves out
/// read-only memory and memory marked with MADV_DONTDUMP.
class KMR_API KExceptionHandler {
public:
    /// Arms the process for good; the library must stay loaded from then on. Dumps are named
    /// `prefix`-YYYYMMDD-hhmmss-pid.dmp after the local time, and a null `prefix` means "unknown".
    /// A name of 260 characters or more, or one that cannot be created, leaves no dump. On Windows,
    /// later calls of SetUnhandledExceptionFilter() do nothing and return null.
    ///
    /// Call it once, early: the calling thread and every KThread started afterwards keep stack in
    /// hand for the dump, while a stack overflow on another thread may leave none. Returns 0.
    static int StartMonitor(const char* prefix);

    /// Writes a dump now, as often as wanted after StartMonitor(), and returns 1 whether or not
    /// that worked. `pointers` is null or describes an exception of the calling thread: on Windows
    /// an EXCEPTION_POINTERS, on Linux the like pair of a siginfo_t* and a ucontext_t*.
    static long do_minidump(void* pointers);

private:
    static constexpr int kMaxPath = 260;

    KExceptionHandler() = default;
    ~KExceptionHandler() = default;

    static long unhandleexception_handler(void* pointers);
    static void purecall_handler();
    static void invalidparameter_handler(const wchar_t* expression, const wchar_t* function,
                                         const wchar_t* file, unsigned line,
                                         std::uintptr_t reserved);
    [[noreturn]] static void new_handler();
    static void* set_unhandledexceptionfilter(void* filter);
    static int disable_setunhandledexceptionfilter();

    static void HandleRuntimeEvent(const char* note);
    static bool BuildFileName();

    static std::atomic<bool> m_firstException;  ///< taken by the first handler that runs
    static char m_dump_filename[kMaxPath];      ///< the prefix
    static char m_full_fileName[kMaxPath];      ///< the name of the last dump
    static void* m_reserved_space;              ///< given up to make room for the dump writer
};

}  // namespace kmr

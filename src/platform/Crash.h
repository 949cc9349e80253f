#pragma once

#include <cstddef>
#include <cstdint>

namespace kmr::platform {

/// The process ends without the system's error report or core file.
inline constexpr long kExceptionHandled = 1;
/// The system takes its default course.
inline constexpr long kExceptionNotHandled = 0;

/// Each runs on the thread that met the event.
struct CrashHooks {
    /// Gets what WriteMinidump() takes and returns one of the two answers above.
    long (*unhandledException)(void* pointers);
    /// On Linux a pure call ends in abort(), and so arrives as an unhandled exception instead.
    void (*pureCall)();
    /// Only Microsoft's newer runtimes report these.
    void (*invalidParameter)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                             std::uintptr_t);
};

/// Installs the hooks for the life of the process and turns the system's error boxes off.
void InstallCrashHooks(const CrashHooks& hooks);

/// Sets stack aside so that the hooks can still run when the calling thread has overflowed its own.
/// Does nothing before InstallCrashHooks().
void ReserveCrashStack();

/// Makes every call of the system's function for setting the exception filter run `replacement`.
/// Returns 0, -1 when that cannot be attempted (always on Linux), or 1 when the write fails.
int RedirectFilterSetter(void* (*replacement)(void* filter));

// The hooks may call everything below: it is async-signal-safe and does not use the heap.

/// Takes addresses but no memory. Returns null on failure.
void* ReserveAddressSpace(std::size_t size);
void ReleaseAddressSpace(void* start, std::size_t size);

struct CrashTime {
    unsigned year, month, day, hour, minute, second;
};

/// On Linux, by the time zone that held at InstallCrashHooks(), daylight saving included.
CrashTime LocalTimeInCrash();

/// Goes where WriteDebugOutput() goes.
void WriteCrashNote(const char* text);

}  // namespace kmr::platform

#include "platform/Thread.h"

#include <windows.h>

#include <exception>

namespace kmr::platform {
namespace {

/// The exception through which debuggers learn the name of a thread, and its record.
constexpr DWORD kThreadNameException = 0x406D1388;

struct ThreadNameRecord {
    DWORD type = 0x1000;
    const char* name = nullptr;
    DWORD threadId = 0xFFFFFFFF;  // the calling thread
    DWORD flags = 0;
};

LONG CALLBACK SwallowThreadName(EXCEPTION_POINTERS* exception) {
    return exception->ExceptionRecord->ExceptionCode == kThreadNameException
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

/// Thread-local variables are emulated here, and the first that the process touches sets the
/// emulation up under a lock. A waiting thread touches one as its wait returns, which may be just
/// as the process exits: a thread that Windows ends inside that set-up leaves the lock held, and
/// the next touch, from a static destroyed after it, waits for ever. So the library sets it up as
/// it loads, before any of its threads runs. Volatile, or the compiler would leave out a call whose
/// result nothing reads.
[[maybe_unused]] const volatile int g_threadLocalsReady = std::uncaught_exceptions();

}  // namespace

int CurrentThreadId() {
    return static_cast<int>(GetCurrentThreadId());
}

void NameCurrentThread(const char* name) {
    // A vectored handler, because __try is not available with every compiler.
    void* handler = AddVectoredExceptionHandler(0, SwallowThreadName);
    if (!handler) return;

    ThreadNameRecord record;
    record.name = name;
    RaiseException(kThreadNameException, 0, sizeof(record) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&record));
    RemoveVectoredExceptionHandler(handler);
}

}  // namespace kmr::platform

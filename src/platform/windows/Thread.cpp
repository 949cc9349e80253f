#include "platform/Thread.h"

#include <windows.h>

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

// The handlers may run inside a signal handler, or with the heap exhausted or corrupt. Until the
// dump is written they allocate nothing and take no lock of the runtime, which rules out printf
// too.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>

#include <kmr/KExceptionHandler.h>
#include <kmr/KStr.h>
#include <kmr/KThread.h>

#include "platform/Crash.h"
#include "platform/Minidump.h"
#include "platform/Process.h"
#include "platform/Thread.h"

namespace kmr {
namespace {

constexpr std::size_t kReserveSize = 200 * 1024 * 1024;
constexpr int kExitOutOfMemory = -1;

/// Guards the file name, the reserve and the dump file. It also holds back a second crashing
/// thread, whose default course would end the process in the middle of the first one's dump.
class DumpLock {
public:
    DumpLock() {
        const int self = platform::CurrentThreadId();
        for (int waitedMs = 0; waitedMs < kPatienceMs; waitedMs += kPauseMs) {
            int owner = kNobody;
            m_bTaken = s_owner.compare_exchange_strong(owner, self);
            m_bHeld = m_bTaken || owner == self;
            if (m_bHeld) return;
            KThread::SleepMs(kPauseMs);
        }
    }
    ~DumpLock() {
        if (m_bTaken) s_owner = kNobody;
    }
    DumpLock(const DumpLock&) = delete;
    DumpLock& operator=(const DumpLock&) = delete;

    bool IsHeld() const { return m_bHeld; }

private:
    static constexpr int kNobody = 0;
    static constexpr int kPauseMs = 10;
    /// The writer may need a lock that the waiting thread crashed with; ending beats hanging.
    static constexpr int kPatienceMs = 120'000;

    static inline std::atomic<int> s_owner{kNobody};
    bool m_bTaken = false;  ///< by this object, rather than further up the same thread's stack
    bool m_bHeld = false;
};

/// Builds a text in a buffer of fixed size.
class NameBuilder {
public:
    NameBuilder(char* buffer, std::size_t size) : m_pNext(buffer), m_nRoom(size - 1) {}

    NameBuilder& Text(std::string_view text) {
        m_bFits = m_bFits && text.size() <= m_nRoom;
        const std::size_t copied = text.copy(m_pNext, m_nRoom);
        m_pNext += copied;
        m_nRoom -= copied;
        *m_pNext = '\0';
        return *this;
    }

    NameBuilder& Number(unsigned value, std::size_t width = 1) {
        char digits[10];
        const std::size_t count = std::to_chars(digits, std::end(digits), value).ptr - digits;
        for (; width > count; --width) Text("0");
        return Text({digits, count});
    }

    bool Fits() const { return m_bFits; }

private:
    char* m_pNext;
    std::size_t m_nRoom;
    bool m_bFits = true;
};

}  // namespace

std::atomic<bool> KExceptionHandler::m_firstException{false};
char KExceptionHandler::m_dump_filename[kMaxPath];
char KExceptionHandler::m_full_fileName[kMaxPath];
void* KExceptionHandler::m_reserved_space = nullptr;

int KExceptionHandler::StartMonitor(const char* prefix) {
    const DumpLock lock;
    platform::InstallCrashHooks(
        {unhandleexception_handler, purecall_handler, invalidparameter_handler});
    std::set_new_handler(new_handler);
    platform::ReserveCrashStack();
    if (!m_reserved_space) m_reserved_space = platform::ReserveAddressSpace(kReserveSize);

    // A prefix that is cut here leaves no room for the rest of the name, and so no dump.
    KStr::strcpy_x(m_dump_filename, kMaxPath, prefix ? prefix : "unknown");

    // Twice, as a failure is not reported and redirecting again does no harm.
    disable_setunhandledexceptionfilter();
    disable_setunhandledexceptionfilter();
    return 0;
}

long KExceptionHandler::do_minidump(void* pointers) {
    const DumpLock lock;
    if (!lock.IsHeld() || !BuildFileName()) return platform::kExceptionHandled;
    const platform::FileHandle file = platform::CreateDumpFile(m_full_fileName);
    if (file == platform::kNoFile) return platform::kExceptionHandled;

    if (m_reserved_space) platform::ReleaseAddressSpace(m_reserved_space, kReserveSize);
    platform::WriteMinidump(file, pointers);
    m_reserved_space = platform::ReserveAddressSpace(kReserveSize);
    platform::CloseFile(file);
    return platform::kExceptionHandled;
}

bool KExceptionHandler::BuildFileName() {
    const platform::CrashTime now = platform::LocalTimeInCrash();
    NameBuilder name(m_full_fileName, kMaxPath);
    name.Text(m_dump_filename);
    name.Text("-").Number(now.year, 4).Number(now.month, 2).Number(now.day, 2);
    name.Text("-").Number(now.hour, 2).Number(now.minute, 2).Number(now.second, 2);
    name.Text("-").Number(platform::CurrentProcessId()).Text(".dmp");
    return name.Fits();
}

long KExceptionHandler::unhandleexception_handler(void* pointers) {
    const DumpLock lock;
    if (m_firstException.exchange(true)) return platform::kExceptionNotHandled;
    platform::WriteCrashNote("enter my_exception_handle handle\n");
    if (pointers) return do_minidump(pointers);
    platform::WriteCrashNote("struct _EXCEPTION_POINTERS* ExceptionInfo == NULL\n");
    return platform::kExceptionNotHandled;
}

void KExceptionHandler::purecall_handler() {
    HandleRuntimeEvent("enter purecall_handler handle\n");
}

void KExceptionHandler::invalidparameter_handler(const wchar_t*, const wchar_t*, const wchar_t*,
                                                 unsigned, std::uintptr_t) {
    HandleRuntimeEvent("enter invalidparameter_handle handle\n");
}

void KExceptionHandler::HandleRuntimeEvent(const char* note) {
    const DumpLock lock;
    if (m_firstException.exchange(true)) return;
    platform::WriteCrashNote(note);
    do_minidump(nullptr);
}

void KExceptionHandler::new_handler() {
    const DumpLock lock;
    // Returning would have operator new try again for ever; this is what it does without a handler.
    if (m_firstException.exchange(true)) throw std::bad_alloc();
    do_minidump(nullptr);

    std::cout.flush();
    std::clog.flush();
    std::fflush(nullptr);
    // Not exit(): that would destroy the statics under the threads that still run.
    std::_Exit(kExitOutOfMemory);
}

void* KExceptionHandler::set_unhandledexceptionfilter(void*) {
    return nullptr;
}

int KExceptionHandler::disable_setunhandledexceptionfilter() {
    return platform::RedirectFilterSetter(set_unhandledexceptionfilter);
}

}  // namespace kmr

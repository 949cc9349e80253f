#include "platform/Crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/linux/ExceptionPointers.h"
#include "platform/linux/ZoneRules.h"

namespace kmr::platform {
namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

std::atomic<long (*)(void*)> g_filter{nullptr};
ZoneRules g_zone;

void OnFatalSignal(int number, siginfo_t* info, void* context) {
    ExceptionPointers pointers{info, static_cast<ucontext_t*>(context)};
    if (g_filter.load()(&pointers) == kExceptionHandled) prctl(PR_SET_DUMPABLE, 0);

    // Dying of the same signal tells the parent what happened. It arrives when this handler
    // returns.
    signal(number, SIG_DFL);
    raise(number);
}

/// The calling thread's stack for signal handlers, with a guard below it.
class AlternateStack {
public:
    AlternateStack() {
        if (!m_pBlock) return;
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(m_pBlock) + kGuardSize;
        stack.ss_size = kSize;
        m_bInUse = mprotect(stack.ss_sp, kSize, PROT_READ | PROT_WRITE) == 0 &&
                   sigaltstack(&stack, &m_previous) == 0;
    }
    ~AlternateStack() {
        // Restoring fails while a handler runs on this stack, which then has to stay.
        if (m_bInUse && sigaltstack(&m_previous, nullptr) != 0) return;
        if (m_pBlock) ReleaseAddressSpace(m_pBlock, kGuardSize + kSize);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    static constexpr std::size_t kGuardSize = 64 * 1024;
    static constexpr std::size_t kSize = 128 * 1024;

    void* m_pBlock = ReserveAddressSpace(kGuardSize + kSize);
    stack_t m_previous{};
    bool m_bInUse = false;
};

}  // namespace

void InstallCrashHooks(const CrashHooks& hooks) {
    g_zone = ZoneRules(time(nullptr));
    g_filter = hooks.unhandledException;

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (const int number : kFatalSignals) sigaction(number, &action, nullptr);
}

void ReserveCrashStack() {
    if (!g_filter) return;
    thread_local const AlternateStack stack;
}

int RedirectFilterSetter(void* (*)(void*)) {
    return -1;
}

void* ReserveAddressSpace(std::size_t size) {
    void* start =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return start == MAP_FAILED ? nullptr : start;
}

void ReleaseAddressSpace(void* start, std::size_t size) {
    munmap(start, size);
}

CrashTime LocalTimeInCrash() {
    return g_zone.ToLocal(time(nullptr));
}

void WriteCrashNote(const char* text) {
    // syslog() locks and allocates, so this speaks to the daemon directly.
    constexpr const char* kUserInfo = "<14>";
    const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (log < 0) return;

    const auto piece = [](const char* s) { return iovec{const_cast<char*>(s), std::strlen(s)}; };
    iovec pieces[] = {piece(kUserInfo), piece(program_invocation_short_name), piece(": "),
                      piece(text)};
    sockaddr_un address{AF_UNIX, "/dev/log"};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof(address);
    message.msg_iov = pieces;
    message.msg_iovlen = std::size(pieces);
    sendmsg(log, &message, MSG_NOSIGNAL);
    close(log);
}

}  // namespace kmr::platform

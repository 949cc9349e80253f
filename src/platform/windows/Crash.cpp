#include "platform/Crash.h"

#include <windows.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/Diagnostics.h"

namespace kmr::platform {
namespace {

constexpr ULONG kCrashStackSize = 128 * 1024;

CrashHooks g_hooks;
std::atomic<bool> g_installed{false};
void* (*g_filterSetter)(void*);

// On 32 bits the system's calling convention is not that of the library's own functions.
LONG WINAPI FilterException(EXCEPTION_POINTERS* pointers) {
    return g_hooks.unhandledException(pointers);
}

void* WINAPI SetFilter(void* filter) {
    return g_filterSetter(filter);
}

/// The C++ runtimes of MinGW have no hook for pure calls: they go straight to std::terminate().
void HookTerminate() {
#ifndef _MSC_VER
    static const std::terminate_handler previous = std::set_terminate([] {
        g_hooks.pureCall();
        previous();
    });
#endif
}

/// A guarantee takes effect as the stack grows towards it. A stack that is committed whole, as all
/// are under Wine, has its guard page at the very end and needs another above the guaranteed part.
void GuardCommittedStack() {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(&region, &region, sizeof(region))) return;
    char* limit = static_cast<char*>(region.AllocationBase) + kCrashStackSize;
    if (limit + kCrashStackSize > region.BaseAddress) return;  // too small a stack to spare it

    DWORD former = 0;
    if (VirtualQuery(limit, &region, sizeof(region)) && region.State == MEM_COMMIT) {
        VirtualProtect(limit, 1, PAGE_READWRITE | PAGE_GUARD, &former);
    }
}

#pragma pack(push, 1)
/// Reaches 2 GiB either way: everything on 32 bits, where addresses wrap, but not on 64.
struct NearJump {
    std::uint8_t opcode = 0xE9;
    std::int32_t distance = 0;
};

/// For 64 bits: jumps to the address that follows the instruction.
struct FarJump {
    std::uint8_t opcode[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::uint64_t target = 0;
};
#pragma pack(pop)

std::optional<NearJump> JumpBetween(std::uintptr_t from, std::uintptr_t to) {
    const auto distance = static_cast<std::intptr_t>(to - from - sizeof(NearJump));
    NearJump jump;
    jump.distance = static_cast<std::int32_t>(distance);
    if (jump.distance != distance) return std::nullopt;
    return jump;
}

/// Puts a far jump to `target` within a near jump's reach of `entry`. Returns its address, or 0.
std::uintptr_t BuildRelay(std::uintptr_t entry, std::uintptr_t target) {
    constexpr std::uintptr_t kGranularity = 64 * 1024;
    for (std::uintptr_t at = entry - entry % kGranularity; at != 0 && JumpBetween(entry, at);
         at -= kGranularity) {
        void* page = VirtualAlloc(reinterpret_cast<void*>(at), sizeof(FarJump),
                                  MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!page) continue;

        FarJump jump;
        jump.target = target;
        std::memcpy(page, &jump, sizeof(jump));
        DWORD former = 0;
        if (VirtualProtect(page, sizeof(jump), PAGE_EXECUTE_READ, &former)) return at;
        VirtualFree(page, 0, MEM_RELEASE);
        break;
    }
    return 0;
}

std::optional<NearJump> JumpToSetFilter(std::uintptr_t entry) {
    const auto target = reinterpret_cast<std::uintptr_t>(SetFilter);
    if (const auto direct = JumpBetween(entry, target)) return direct;
    static const std::uintptr_t relay = BuildRelay(entry, target);
    return relay ? JumpBetween(entry, relay) : std::nullopt;
}

}  // namespace

void InstallCrashHooks(const CrashHooks& hooks) {
    g_hooks = hooks;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(FilterException);
    _set_purecall_handler(hooks.pureCall);
    _set_invalid_parameter_handler(hooks.invalidParameter);
    HookTerminate();
    g_installed = true;
}

void ReserveCrashStack() {
    ULONG size = kCrashStackSize;
    if (g_installed && SetThreadStackGuarantee(&size)) GuardCommittedStack();
}

int RedirectFilterSetter(void* (*replacement)(void*)) {
    const HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (!kernel) return -1;
    auto* entry = reinterpret_cast<void*>(GetProcAddress(kernel, "SetUnhandledExceptionFilter"));
    if (!entry) return -1;
    const auto jump = JumpToSetFilter(reinterpret_cast<std::uintptr_t>(entry));
    if (!jump) return -1;

    g_filterSetter = replacement;
    DWORD former = 0;
    if (!VirtualProtect(entry, sizeof(NearJump), PAGE_EXECUTE_READWRITE, &former)) return -1;
    if (!WriteProcessMemory(GetCurrentProcess(), entry, &*jump, sizeof(NearJump), nullptr))
        return 1;
    VirtualProtect(entry, sizeof(NearJump), former, &former);
    FlushInstructionCache(GetCurrentProcess(), entry, sizeof(NearJump));
    return 0;
}

void* ReserveAddressSpace(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

void ReleaseAddressSpace(void* start, std::size_t) {
    VirtualFree(start, 0, MEM_RELEASE);
}

CrashTime LocalTimeInCrash() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void WriteCrashNote(const char* text) {
    WriteDebugOutput(text);
}

}  // namespace kmr::platform

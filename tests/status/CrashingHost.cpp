// A host that starts the crash monitor and then comes to grief.
// Usage: crashing_host EVENT FOLDER [PREFIX]

#ifdef _WIN32
#include <windows.h>

#include <dbghelp.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <kmr/KExceptionHandler.h>
#include <kmr/KThread.h>

// Not in the unnamed namespace, where the compiler would see that Pure() has only one body.
struct Base {
    virtual ~Base() {
        void (*volatile notInlined)(Base*) = [](Base* self) { self->Pure(); };
        notInlined(this);
    }
    virtual void Pure() = 0;
};

struct Derived : Base {
    void Pure() override {}
};

namespace {

using kmr::KExceptionHandler;

volatile std::uintptr_t g_unmapped = 0x1230;
volatile bool g_forever = true;

void WriteToNowhere() {
    *reinterpret_cast<volatile int*>(g_unmapped) = 1;
}

void Fault() {
    void (*volatile notInlined)() = WriteToNowhere;
    notInlined();
}

void Overflow() {
    volatile char frame[1024];
    frame[0] = 0;
    if (g_forever) Overflow();
    frame[1] = frame[0];
}

void OverflowOnLibraryThread() {
    kmr::KRunner<void> runner([](void*, void*) { return Overflow(), 0; });
    runner.Start();
}

/// The second thread crashes as soon as the first one's dump has been begun.
void FaultOnTwoThreads() {
    std::thread first(Fault);
    while (std::filesystem::is_empty(".")) continue;
    *reinterpret_cast<volatile int*>(2 * g_unmapped) = 1;  // the same address would be a data race
    first.join();
}

void CallPure() {
    Derived object;
}

void Throw() {
    throw std::runtime_error("nobody catches this");
}

void ExhaustMemory() {
    std::printf("still buffered");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::get_new_handler()();  // their operator new reports the failure itself
#else
    static void* volatile block = ::operator new(PTRDIFF_MAX);
    ::operator delete(block);
#endif
}

void AskForDump() {
    std::printf("do_minidump gave %ld", KExceptionHandler::do_minidump(nullptr));
}

#ifdef _WIN32
void ReplaceFilter() {
    for (int i = 0; i < 2; ++i) {
        if (SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*)
                                            WINAPI -> LONG { std::_Exit(7); })) {
            std::_Exit(8);
        }
    }
    Fault();
}

void GoOnAfterInvalidParameter() {
    const auto report = [] { _get_invalid_parameter_handler()(nullptr, nullptr, nullptr, 0, 0); };
    report();
    std::filesystem::rename(std::filesystem::directory_iterator(".")->path(), "first");
    report();
    try {
        ExhaustMemory();
    } catch (const std::bad_alloc&) {
        std::printf(", then bad_alloc");
    }
    std::fflush(stdout);
    Fault();
}
#endif

const std::map<std::string, void (*)()> kEvents = {
    {"Fault", Fault},
    {"Overflow", Overflow},
    {"OverflowOnLibraryThread", OverflowOnLibraryThread},
    {"FaultOnTwoThreads", FaultOnTwoThreads},
    {"CallPure", CallPure},
    {"Throw", Throw},
    {"ExhaustMemory", ExhaustMemory},
    {"AskForDump", AskForDump},
#ifdef _WIN32
    {"ReplaceFilter", ReplaceFilter},
    {"GoOnAfterInvalidParameter", GoOnAfterInvalidParameter},
#endif
};

#ifdef _WIN32
BOOL WINAPI ReadDirectly(HANDLE process, const void* from, void* to, SIZE_T size, SIZE_T* copied) {
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(from, &region, sizeof(region));
    const char* end = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    if (region.State != MEM_COMMIT || region.Protect & (PAGE_GUARD | PAGE_NOACCESS) ||
        static_cast<const char*>(from) + size > end) {
        return ReadProcessMemory(process, from, to, size, copied);
    }
    std::memmove(to, from, size);
    if (copied) *copied = size;
    return TRUE;
}

/// Wine's dump writer takes most of a minute: it loads the symbols of every module, and then
/// fetches each kilobyte of memory through the Wine server.
void KeepTheCrashCheap() {
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) return;
    SymSetOptions(SYMOPT_DEFERRED_LOADS);

    ULONG size = 0;
    DWORD former = 0;
    auto* imports = static_cast<void**>(ImageDirectoryEntryToData(
        GetModuleHandleA("dbghelp.dll"), TRUE, IMAGE_DIRECTORY_ENTRY_IAT, &size));
    if (!VirtualProtect(imports, size, PAGE_READWRITE, &former)) return;
    std::replace(imports, imports + size / sizeof(void*),
                 reinterpret_cast<void*>(ReadProcessMemory), reinterpret_cast<void*>(ReadDirectly));
}
#else
/// Neither a core file nor an unlimited stack may fill the machine.
void KeepTheCrashCheap() {
    const rlimit noCore{0, 0};
    const rlimit stack{8 << 20, 8 << 20};
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_STACK, &stack);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    KeepTheCrashCheap();
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    std::filesystem::current_path(argv[2]);
    if (KExceptionHandler::StartMonitor(argv[3]) != 0) return 2;

    const std::string onTheHeap = std::string("last words before ") + argv[1];
    std::printf("%ju %ju\n", std::uintmax_t{reinterpret_cast<std::uintptr_t>(onTheHeap.data())},
                std::uintmax_t{reinterpret_cast<std::uintptr_t>(WriteToNowhere)});
    std::fflush(stdout);
    kEvents.at(argv[1])();
    return 0;
}

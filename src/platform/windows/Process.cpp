#include "platform/Process.h"

#include <windows.h>

#include <direct.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kmr::platform {
namespace {

constexpr DWORD kLongestPath = 32'768;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

unsigned CurrentProcessId() {
    return GetCurrentProcessId();
}

std::string ExecutablePath() {
    std::vector<char> path(kLongestPath);
    return {path.data(), GetModuleFileNameA(nullptr, path.data(), kLongestPath)};
}

std::string ExecutableFolder() {
    // In GBK and Big5 the second byte of a character may equal a backslash.
    const std::string path = ExecutablePath();
    const char* end = path.c_str();
    for (const char* c = path.c_str(); *c != '\0'; c = CharNextA(c)) {
        if (*c == '\\') end = c;
    }
    return {path.c_str(), end};
}

int ReadCurrentFolder(std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> folder(_getcwd(nullptr, 0), std::free);
    if (!folder) return errno;
    path = folder.get();
    return 0;
}

std::optional<std::vector<ProcessEntry>> ListProcesses() {
    const HANDLE taken = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (taken == INVALID_HANDLE_VALUE) return std::nullopt;
    const OwnedHandle snapshot(taken);

    std::vector<ProcessEntry> processes;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL found = Process32First(snapshot.get(), &entry); found;
         found = Process32Next(snapshot.get(), &entry)) {
        processes.push_back({entry.th32ProcessID, entry.szExeFile});
    }
    return processes;
}

std::string ExecutablePathOf(unsigned processId) {
    const OwnedHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    HMODULE modules[1] = {};  // the executable comes first
    DWORD needed = 0;
    if (!process || !EnumProcessModules(process.get(), modules, sizeof(modules), &needed)) {
        return "";
    }
    std::vector<char> path(kLongestPath);
    return {path.data(),
            GetModuleFileNameExA(process.get(), modules[0], path.data(), kLongestPath)};
}

}  // namespace kmr::platform

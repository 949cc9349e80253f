#include "platform/Process.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace kmr::platform {
namespace {

namespace fs = std::filesystem;

fs::path ProcFolder(unsigned processId) {
    return "/proc/" + std::to_string(processId);
}

fs::path ReadExecutableLink(const fs::path& procFolder) {
    std::error_code unreadable;
    return fs::read_symlink(procFolder / "exe", unreadable);
}

std::string ExecutableName(const fs::path& procFolder) {
    std::string name = ReadExecutableLink(procFolder).filename();
    // The kernel's own name for a process is cut to 15 characters, but everybody may read it.
    if (name.empty()) std::getline(std::ifstream(procFolder / "comm"), name);
    return name;
}

}  // namespace

unsigned CurrentProcessId() {
    return getpid();
}

std::string ExecutablePath() {
    return ReadExecutableLink("/proc/self");
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    return path.substr(0, path.rfind('/'));
}

int ReadCurrentFolder(std::string& path) {
    std::error_code error;
    path = fs::current_path(error);
    return error.value();
}

std::optional<std::vector<ProcessEntry>> ListProcesses() {
    std::vector<ProcessEntry> processes;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename();
        unsigned id = 0;
        std::from_chars(name.data(), name.data() + name.size(), id);
        if (id != 0) processes.push_back({id, ExecutableName(entry->path())});
    }
    if (error) return std::nullopt;
    return processes;
}

std::string ExecutablePathOf(unsigned processId) {
    return ReadExecutableLink(ProcFolder(processId));
}

}  // namespace kmr::platform

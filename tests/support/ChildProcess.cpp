#include "support/ChildProcess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/Wait.h"

namespace kmr::test {

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& input) {
    WriteFile(m_folder.Path("input"), input);
    WriteFile(m_folder.Path("output"), "");
    Start(command);
}

ChildProcess::~ChildProcess() {
    if (m_hProcess) Kill();
}

std::optional<int> ChildProcess::Wait() {
    if (m_hProcess && !m_exitCode) {
        static_cast<void>(Eventually([this] { return (m_exitCode = Poll()).has_value(); }));
    }
    return m_exitCode;
}

#ifdef _WIN32

void ChildProcess::Start(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& argument : command) line += '"' + argument + "\" ";

    const auto open = [this](const char* name, DWORD access) {
        SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
        return CreateFileA(m_folder.Path(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, OPEN_EXISTING, 0, nullptr);
    };
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open("input", GENERIC_READ);
    startup.hStdOutput = startup.hStdError = open("output", GENERIC_WRITE);

    PROCESS_INFORMATION child{};
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &child)) {
        CloseHandle(child.hThread);
        m_nId = static_cast<int>(child.dwProcessId);
        m_hProcess = reinterpret_cast<std::intptr_t>(child.hProcess);
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
}

std::optional<int> ChildProcess::Poll() {
    const auto process = reinterpret_cast<HANDLE>(m_hProcess);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

void ChildProcess::Kill() {
    const auto process = reinterpret_cast<HANDLE>(m_hProcess);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

bool RaiseDescriptorLimit(int /*count*/) {
    return true;
}

#else

void ChildProcess::Start(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 0, m_folder.Path("input").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, 1, m_folder.Path("output").c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&streams, 1, 2);
    if (posix_spawnp(&m_nId, arguments[0], &streams, nullptr, arguments.data(), environ) == 0) {
        m_hProcess = m_nId;
    }
    posix_spawn_file_actions_destroy(&streams);
}

std::optional<int> ChildProcess::Poll() {
    int status = 0;
    if (waitpid(m_nId, &status, WNOHANG) != m_nId) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::Kill() {
    if (m_exitCode) return;
    kill(m_nId, SIGKILL);
    waitpid(m_nId, nullptr, 0);
}

bool RaiseDescriptorLimit(int count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const auto wanted = static_cast<rlim_t>(count);
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

#endif

}  // namespace kmr::test

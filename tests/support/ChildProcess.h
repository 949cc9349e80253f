#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace kmr::test {

/// Another program, which is killed if it still runs when this object goes.
class ChildProcess {
public:
    /// Starts `command[0]`, looked up on the path, with `input` as all of its standard input.
    explicit ChildProcess(const std::vector<std::string>& command, const std::string& input = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Id() const { return m_nId; }
    /// Waits for the end. Gives the exit code, which on Linux is 128 plus the number of a fatal
    /// signal, or nothing when the program did not start or patience runs out.
    std::optional<int> Wait();
    /// What it has written so far to its standard output and error streams.
    std::string Output() const { return ReadFile(m_folder.Path("output")); }

private:
    void Start(const std::vector<std::string>& command);
    std::optional<int> Poll();
    void Kill();

    TempFolder m_folder;
    int m_nId = 0;
    std::intptr_t m_hProcess = 0;
    std::optional<int> m_exitCode;
};

/// Lets this process hold at least `count` descriptors open at once, for as long as it lives, so
/// only a child should call it. Returns whether it may. Windows sets no such limit.
bool RaiseDescriptorLimit(int count);

}  // namespace kmr::test

#pragma once

#include <optional>
#include <string>
#include <vector>

// Paths and names are in the system's narrow encoding.
namespace kmr::platform {

unsigned CurrentProcessId();

/// The absolute path of the host program, or "" when the system does not tell.
std::string ExecutablePath();
/// The folder of the host program, without a trailing separator.
std::string ExecutableFolder();

/// Stores the current directory in `path`. Returns 0, or the system's error number.
int ReadCurrentFolder(std::string& path);

struct ProcessEntry {
    unsigned id;
    std::string name;  ///< the file name of the executable
};

/// The processes that run at this moment, or nothing when they cannot be listed.
std::optional<std::vector<ProcessEntry>> ListProcesses();
/// The absolute path of a process's executable, or "" when it may not be read.
std::string ExecutablePathOf(unsigned processId);

}  // namespace kmr::platform

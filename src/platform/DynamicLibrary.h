#pragma once

#include <string>
#include <vector>

namespace kmr::platform {

/// Keeps a dynamic library loaded.
class DynamicLibrary {
public:
    /// Cast it to the function's real type.
    using Function = void (*)();

    explicit DynamicLibrary(const char* path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    /// The function that a loaded library exports under `name`, or null.
    Function Find(const char* name) const;

private:
    void* m_handle;
};

/// The file names of the dynamic libraries in `folder`, which ends with a slash: in the order of
/// the file system on Windows, and sorted on Linux.
std::vector<std::string> ListLibraries(const char* folder);

/// The system's words for the last failure on this thread, or "" when it has none.
std::string LastErrorText();

}  // namespace kmr::platform

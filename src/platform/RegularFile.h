#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace kmr::platform {

/// A file opened for reading by a name that cannot be trusted.
class RegularFile {
public:
    /// Opens nothing but a regular file: it neither waits for a pipe nor touches a device.
    explicit RegularFile(const char* path);
    ~RegularFile() {
        if (m_hFile != kNoFile) CloseFile(m_hFile);
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool IsOpen() const { return m_bRegular; }
    /// The size at the time of opening.
    std::uint64_t Size() const { return m_nSize; }
    /// Reads the next `size` bytes. Returns false when it could not read all of them.
    bool Read(char* bytes, std::size_t size);

private:
    FileHandle m_hFile = kNoFile;
    bool m_bRegular = false;
    std::uint64_t m_nSize = 0;
};

/// Where a file or folder really is, with all links followed and "/" between the names; good only
/// for comparing with another such result. Empty when the path leads nowhere.
std::string FinalPath(const char* path);

}  // namespace kmr::platform

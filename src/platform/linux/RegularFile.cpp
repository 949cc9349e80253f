#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kmr::platform {

RegularFile::RegularFile(const char* path) {
    // Merely opening a device can have an effect, so look first. The flags and the second look are
    // for a file that is replaced in between.
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    m_hFile = file;
    m_bRegular = file >= 0 && fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    m_nSize = info.st_size;
}

bool RegularFile::Read(char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t count = read(static_cast<int>(m_hFile), bytes, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= count;
    }
    return true;
}

std::string FinalPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : "";
}

}  // namespace kmr::platform

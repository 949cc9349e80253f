#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kmr::platform {

FileHandle OpenForAppend(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void AppendToFile(FileHandle file, const char* data, std::size_t size) {
    while (write(static_cast<int>(file), data, size) < 0 && errno == EINTR) continue;
}

void CloseFile(FileHandle file) {
    close(static_cast<int>(file));
}

bool EnsureFolder(const char* path) {
    return mkdir(path, 0777) == 0 || access(path, F_OK) == 0;
}

}  // namespace kmr::platform

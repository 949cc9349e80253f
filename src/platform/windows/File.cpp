#include "platform/File.h"

#include <windows.h>

namespace kmr::platform {

FileHandle OpenForAppend(const char* path) {
    // With the right to append only, every write goes to the end of the file as it is then, also
    // when another writer has the file open, as another process with the same prefix may.
    const HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

void AppendToFile(FileHandle file, const char* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size), &written, nullptr);
}

void CloseFile(FileHandle file) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool EnsureFolder(const char* path) {
    return CreateDirectoryA(path, nullptr) || GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kmr::platform

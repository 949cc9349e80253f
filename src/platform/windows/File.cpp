#include "platform/File.h"

#include <windows.h>

namespace kmr::platform {

FileHandle OpenForAppend(const char* path) {
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END);
    return reinterpret_cast<FileHandle>(file);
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

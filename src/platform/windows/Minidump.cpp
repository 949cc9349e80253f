#include "platform/Minidump.h"

#include <windows.h>

#include <dbghelp.h>

namespace kmr::platform {

FileHandle CreateDumpFile(const char* path) {
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

void WriteMinidump(FileHandle file, void* pointers) {
    constexpr auto kContent =
        static_cast<MINIDUMP_TYPE>(MiniDumpWithFullMemory | MiniDumpWithFullMemoryInfo |
                                   MiniDumpWithThreadInfo | MiniDumpIgnoreInaccessibleMemory);
    MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(),
                                             static_cast<EXCEPTION_POINTERS*>(pointers), TRUE};
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), reinterpret_cast<HANDLE>(file),
                      kContent, pointers ? &exception : nullptr, nullptr, nullptr);
}

}  // namespace kmr::platform

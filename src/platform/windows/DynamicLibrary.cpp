#include "platform/DynamicLibrary.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace kmr::platform {

DynamicLibrary::DynamicLibrary(const char* path) : m_handle(LoadLibraryA(path)) {}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

DynamicLibrary::Function DynamicLibrary::Find(const char* name) const {
    return reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

std::vector<std::string> ListLibraries(const char* folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE first = FindFirstFileA((std::string(folder) + "*.dll").c_str(), &entry);
    if (first == INVALID_HANDLE_VALUE) return names;

    const std::unique_ptr<void, decltype(&FindClose)> listing(first, FindClose);
    do {
        // The pattern also matches short names, and that of "old.dll_off" ends in ".DLL".
        const char* extension = std::strrchr(entry.cFileName, '.');
        if (extension && _stricmp(extension, ".dll") == 0) names.emplace_back(entry.cFileName);
    } while (FindNextFileA(listing.get(), &entry));
    return names;
}

std::string LastErrorText() {
    char text[1024];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, GetLastError(), 0, text, sizeof(text), nullptr);
    return std::string(text, length);
}

}  // namespace kmr::platform

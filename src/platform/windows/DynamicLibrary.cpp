#include "platform/DynamicLibrary.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace kmr::platform {

namespace {

/// Loads a library whose own dependencies come from its folder and the system's, never from the
/// current folder or PATH, where anyone who may write could plant one.
HMODULE LoadFromItsFolder(const char* path) {
    // Both ways of loading take a full path only.
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path, sizeof(full), full, nullptr);
    if (length >= sizeof(full)) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    if (length == 0 || length >= sizeof(full)) return nullptr;
    constexpr DWORD kSafeFolders =
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (HMODULE library = LoadLibraryExA(full, nullptr, kSafeFolders)) return library;
    // Windows 7 without its loader update knows only the older way: the library's folder comes
    // first there, though the current folder and PATH still follow the system's.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    return LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

DynamicLibrary::DynamicLibrary(const char* path) : m_handle(LoadFromItsFolder(path)) {}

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

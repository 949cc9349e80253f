#include "platform/RegularFile.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace kmr::platform {
namespace {

constexpr DWORD kPathSize = 4096;

HANDLE OpenExisting(const char* path, DWORD access, DWORD flags) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

/// Names such as "CON" and "COM1.txt" mean a device in any folder. Which ones do differs between
/// versions of Windows, so ask what the path would become.
bool MayNameDevice(const char* path) {
    constexpr std::string_view kDevicePrefix = R"(\\.\)";
    char full[kPathSize];
    const DWORD length = GetFullPathNameA(path, kPathSize, full, nullptr);
    if (length == 0 || length >= kPathSize) return true;
    return std::string_view(full).substr(0, kDevicePrefix.size()) == kDevicePrefix;
}

}  // namespace

RegularFile::RegularFile(const char* path) {
    if (MayNameDevice(path)) return;
    const HANDLE file = OpenExisting(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return;

    m_hFile = reinterpret_cast<FileHandle>(file);
    LARGE_INTEGER size{};
    m_bRegular = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size);
    m_nSize = size.QuadPart;
}

bool RegularFile::Read(char* bytes, std::size_t size) {
    DWORD count = 0;
    return ReadFile(reinterpret_cast<HANDLE>(m_hFile), bytes, static_cast<DWORD>(size), &count,
                    nullptr) &&
           count == size;
}

std::string FinalPath(const char* path) {
    const HANDLE file = OpenExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) return "";
    // Not every volume has a drive letter, and not every name fits the code page.
    wchar_t wide[kPathSize];
    const DWORD length = GetFinalPathNameByHandleW(file, wide, kPathSize, VOLUME_NAME_NT);
    CloseHandle(file);
    if (length == 0 || length >= kPathSize) return "";

    std::string text(3 * length, '\0');
    text.resize(WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(),
                                    static_cast<int>(text.size()), nullptr, nullptr));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace kmr::platform

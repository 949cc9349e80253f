#include "platform/DynamicLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace kmr::platform {

DynamicLibrary::DynamicLibrary(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle) dlclose(m_handle);
}

DynamicLibrary::Function DynamicLibrary::Find(const char* name) const {
    return reinterpret_cast<Function>(dlsym(m_handle, name));
}

std::vector<std::string> ListLibraries(const char* folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder), closedir);
    if (!listing) return names;
    while (const dirent* entry = readdir(listing.get())) {
        if (fnmatch("*.so", entry->d_name, 0) == 0) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string LastErrorText() {
    const int error = errno;
    // The loader reports its failures apart from all others.
    if (const char* text = dlerror()) return text;
    return std::generic_category().message(error);
}

}  // namespace kmr::platform

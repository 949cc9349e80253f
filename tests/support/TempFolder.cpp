#include "support/TempFolder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace kmr::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device random;
    do {
        m_path = fs::temp_directory_path() / ("kmr-test-" + std::to_string(random()));
    } while (!fs::create_directory(m_path));
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string TempFolder::Path(std::string_view name) const {
    return (name.empty() ? m_path : m_path / name).generic_string();
}

std::vector<fs::path> TempFolder::Files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const fs::path& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace kmr::test

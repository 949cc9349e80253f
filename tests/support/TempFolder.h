#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kmr::test {

/// A new, empty folder that is removed with all its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// The absolute path of `name` within the folder.
    std::string Path(std::string_view name = "") const;
    /// The files at any depth, sorted by path.
    std::vector<std::filesystem::path> Files() const;

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::filesystem::path& path);
/// Creates the missing folders too.
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace kmr::test

#pragma once

#include <cstddef>
#include <cstdint>

// The logger's file operations. Unlike those of the standard library they never allocate.
namespace kmr::platform {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

/// Opens or creates a file for appending; others may read it and append to it meanwhile. Returns
/// kNoFile on failure.
FileHandle OpenForAppend(const char* path);
/// Writes in one piece and reports no failure.
void AppendToFile(FileHandle file, const char* data, std::size_t size);
void CloseFile(FileHandle file);

/// Creates one folder. Returns true when it exists afterwards.
bool EnsureFolder(const char* path);

}  // namespace kmr::platform

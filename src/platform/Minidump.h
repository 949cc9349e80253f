#pragma once

#include "platform/File.h"

// On Linux both operations are async-signal-safe.
namespace kmr::platform {

/// Creates a file that is not shared, in place of any of that name. Returns kNoFile on failure.
FileHandle CreateDumpFile(const char* path);

/// Writes a minidump of this process with its memory, and reports no failure. `pointers` is null or
/// the system's pair of pointers to an exception of the calling thread and to its context.
void WriteMinidump(FileHandle file, void* pointers);

}  // namespace kmr::platform

#pragma once

namespace kmr::platform {

/// Hands a text to the debugger output; on Linux, to syslog.
void WriteDebugOutput(const char* text);

}  // namespace kmr::platform

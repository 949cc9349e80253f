#include "platform/Diagnostics.h"

#include <windows.h>

namespace kmr::platform {

void WriteDebugOutput(const char* text) {
    OutputDebugStringA(text);
}

}  // namespace kmr::platform

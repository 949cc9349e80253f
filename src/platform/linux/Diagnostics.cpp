#include "platform/Diagnostics.h"

#include <syslog.h>

namespace kmr::platform {

void WriteDebugOutput(const char* text) {
    syslog(LOG_USER | LOG_INFO, "%s", text);
}

}  // namespace kmr::platform

#include <kmr/KStr.h>
#include <kmr/KSysUtil.h>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace kmr {

int KSysUtil::getCurrentPath(char* buf, int size) {
    if (!buf || size < 1) return -1;
    std::string path;
    if (const int error = platform::ReadCurrentFolder(path)) return error;
    KStr::strcpy_x(buf, size, path.c_str());
    return 0;
}

void KSysUtil::syncTime(long long t) {
    if (const auto local = platform::ToLocalTime(t)) platform::SetClock(*local);
}

int KSysUtil::GetProcInfo(std::vector<ProcessInfo>& list, const char* exeName) {
    const auto processes = platform::ListProcesses();
    if (!processes) return -1;

    for (const auto& [id, name] : *processes) {
        if (exeName && name != exeName) continue;
        ProcessInfo& info = list.emplace_back();
        info.id = id;
        KStr::strcpy_x(info.name, sizeof(info.name), name.c_str());
        KStr::strcpy_x(info.path, sizeof(info.path), platform::ExecutablePathOf(id).c_str());
    }
    return 0;
}

}  // namespace kmr

#include "platform/SocketLayer.h"

#include <winsock2.h>

namespace kmr::platform {

int StartSocketLayer() {
    constexpr WORD kVersion = MAKEWORD(2, 2);
    WSADATA data;
    if (const int error = WSAStartup(kVersion, &data)) return -error;
    if (data.wVersion == kVersion) return 0;
    WSACleanup();
    return -WSAVERNOTSUPPORTED;
}

void StopSocketLayer() {
    WSACleanup();
}

}  // namespace kmr::platform

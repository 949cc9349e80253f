#include "platform/SocketLayer.h"

#include <winsock2.h>

namespace kmr::platform {

void StartSocketLayer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void StopSocketLayer() {
    WSACleanup();
}

}  // namespace kmr::platform

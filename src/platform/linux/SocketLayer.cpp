#include "platform/SocketLayer.h"

namespace kmr::platform {

int StartSocketLayer() {
    return 0;
}

void StopSocketLayer() {}

}  // namespace kmr::platform

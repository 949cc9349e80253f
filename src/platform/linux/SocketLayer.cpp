#include "platform/SocketLayer.h"

namespace kmr::platform {

void StartSocketLayer() {}

void StopSocketLayer() {}

}  // namespace kmr::platform

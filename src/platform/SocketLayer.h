#pragma once

namespace kmr::platform {

/// Starts and stops Windows Sockets 2.2. Linux needs neither.
void StartSocketLayer();
void StopSocketLayer();

}  // namespace kmr::platform

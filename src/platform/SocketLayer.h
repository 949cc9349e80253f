#pragma once

namespace kmr::platform {

/// Starts and stops Windows Sockets 2.2. Linux needs neither. A failed start returns the negated
/// Windows Sockets error, and needs no stop.
int StartSocketLayer();
void StopSocketLayer();

}  // namespace kmr::platform

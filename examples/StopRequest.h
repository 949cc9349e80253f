#pragma once

#include <memory>

#include <kmr/KMsgBus.h>

/// From now on each request to end the host (Ctrl+C, closing its console, SIGTERM, ...) asks it to
/// stop instead of killing it.
void CatchStopSignals();

/// Returns after one of those requests or, when the input is a terminal, once the user presses q.
void AwaitStopRequest(const std::shared_ptr<kmr::KMsgBus>& bus);

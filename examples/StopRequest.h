#pragma once

#include <memory>

#include <kmr/KMsgBus.h>

/// From now on SIGINT and SIGTERM ask the host to stop instead of killing it.
void CatchStopSignals();

/// Returns after one of those signals or, when the input is a terminal, once the user presses q.
void AwaitStopRequest(const std::shared_ptr<kmr::KMsgBus>& bus);

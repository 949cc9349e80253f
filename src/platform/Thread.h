#pragma once

namespace kmr::platform {

/// The number by which the system and its debuggers know the calling thread.
int CurrentThreadId();

/// Names the calling thread; `name` has at most 15 characters.
void NameCurrentThread(const char* name);

}  // namespace kmr::platform

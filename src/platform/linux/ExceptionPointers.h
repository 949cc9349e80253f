#pragma once

#include <signal.h>
#include <ucontext.h>

namespace kmr::platform {

/// What the `void* pointers` of the crash hooks and of WriteMinidump() point to.
struct ExceptionPointers {
    const siginfo_t* signal;
    const ucontext_t* context;
};

}  // namespace kmr::platform

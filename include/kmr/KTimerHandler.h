#pragma once

#include <kmr/KRefObj.h>

namespace kmr {

/// Receives the expiries of timers, from a KTimerMgr or from the message bus. A timer holds a
/// reference to its handler, so handlers live on the heap.
class KMR_API KTimerHandler : public virtual KRefObj {
public:
    KTimerHandler() = default;
    /// The same as the default constructor.
    explicit KTimerHandler(KRefObj* /*unused*/) {}
    KTimerHandler(const KTimerHandler&) = default;
    KTimerHandler& operator=(const KTimerHandler&) = default;

    /// Runs on the thread of the service that owns the timer. Each service counts its own ids.
    virtual void OnTimeout(unsigned timerId) = 0;

protected:
    ~KTimerHandler() override = default;
};

}  // namespace kmr

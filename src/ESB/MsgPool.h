#pragma once

#include <kmr/KHttp.h>
#include <kmr/KMsg.h>
#include <kmr/KRefPool.h>

#include "ESB/PerThread.h"

namespace kmr {

/// A pool of messages like a KRefPool, whose messages are emptied as they return: what one held (a
/// large body, a handler's objects, perhaps of a plug-in about to be unloaded) is let go on the
/// thread that released it, instead of when the message is next used.
template <class T>
class EmptyingPool final : public KRefPoolBase {
public:
    /// Hands out the most recently returned message, as good as new. Any thread may call it.
    KRef<T> Get();
};

/// A pool takes no memory for messages until its first use.
struct MsgPool {
    const KRef<EmptyingPool<KMsg>> pool = new EmptyingPool<KMsg>;
    const KRef<EmptyingPool<KHttp>> httpPool = new EmptyingPool<KHttp>;
};

/// Every request takes a message and returns it, so the lock of a single pool would hold up all
/// engine threads whenever one is pre-empted inside it.
extern PerThread<MsgPool> g_msgPools;

/// A pooled message that carries nothing of its last use.
KRef<KMsg> AllocMsg();
/// A pooled HTTP message, as good as new.
KRef<KHttp> AllocHttp();

}  // namespace kmr

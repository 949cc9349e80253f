#pragma once

#include <kmr/KMsg.h>
#include <kmr/KRefPool.h>

#include "ESB/PerThread.h"

namespace kmr {

/// A pool takes no memory for messages until its first use.
struct MsgPool {
    const KRef<KRefPool<KMsg>> pool = new KRefPool<KMsg>;
};

/// Every request takes a message and returns it, so the lock of a single pool would hold up all
/// engine threads whenever one is pre-empted inside it.
extern PerThread<MsgPool> g_msgPools;

/// A pooled message that carries nothing of its last use.
KRef<KMsg> AllocMsg();

}  // namespace kmr

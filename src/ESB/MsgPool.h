#pragma once

#include <kmr/KMsg.h>
#include <kmr/KRefPool.h>

namespace kmr {

extern const KRef<KRefPool<KMsg>> g_msgPool;

/// A message from the pool that carries nothing of its last use.
KRef<KMsg> AllocMsg();

}  // namespace kmr

#pragma once

#include <kmr/KHttp.h>
#include <kmr/KMsg.h>
#include <kmr/KRefPool.h>

#include "ESB/PerThread.h"

namespace kmr {

/// A pool of HTTP messages like a KRefPool. Its own messages are emptied as they return, so that
/// a large body is given back at once instead of when the message is next used.
class HttpPool final : public KRefPoolBase {
public:
    /// Hands out the most recently returned message. Any thread may call it.
    KRef<KHttp> Get();
};

/// A pool takes no memory for messages until its first use.
struct MsgPool {
    const KRef<KRefPool<KMsg>> pool = new KRefPool<KMsg>;
    const KRef<HttpPool> httpPool = new HttpPool;
};

/// Every request takes a message and returns it, so the lock of a single pool would hold up all
/// engine threads whenever one is pre-empted inside it.
extern PerThread<MsgPool> g_msgPools;

/// A pooled message that carries nothing of its last use.
KRef<KMsg> AllocMsg();
/// A pooled HTTP message, as good as new.
KRef<KHttp> AllocHttp();

}  // namespace kmr

#pragma once

#include <kmr/KTrader.h>

namespace kmr {

/// What the library needs from a trader beyond its public interface.
struct KTraderAccess {
    /// For a final class whose OnHttp() does only this: the trader pushes the session's own
    /// message, since no override can read it after the handlers have had it.
    static int ReceiveFinally(KTrader& trader, const KRef<KHttpSession>& session,
                              const KHttp& msg) {
        return trader.Receive(session, msg, true);
    }
};

}  // namespace kmr

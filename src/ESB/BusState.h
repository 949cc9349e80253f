#pragma once

#include <string>
#include <vector>

#include <kmr/ISession.h>
#include <kmr/KMsgBus.h>
#include <kmr/KNetEngine.h>
#include <kmr/KThread.h>
#include <kmr/KTrader.h>
#include <kmr/PluginHandler.h>

#include "ESB/BusTimers.h"
#include "ESB/Doorbell.h"
#include "ESB/HandlerRegistry.h"
#include "ESB/LockedQueue.h"
#include "base/Log.h"

namespace kmr {

inline constexpr LogSource kBusLog{"KMsgBus"};

/// The modes of KMsgHandler::OnRunner().
inline constexpr int kRunOnce = 1;
inline constexpr int kRunUntilStopped = 2;

/// The locks of the bus and its peers nest in this order, from the outside in: registration,
/// timers, a trader, and then a session, the engine or a stripe of an ISession. No other lock of
/// the bus or a handler is held while anything else is called.
struct KMsgBus::State {
    struct Driver {
        KMsgBus* bus = nullptr;
        int index = 0;
        KRunner<void> thread;
    };

    State(KMsgBus* bus, unsigned driverCount);

    /// Any handler, timer, peer or message may be code of a plug-in, so these go last.
    std::vector<KRef<Plugin>> plugins;

    KMutex registration;  // serialises AddHandler()
    HandlerRegistry registry;
    std::vector<KRef<KMsgHandler>> keptHandlers;

    Doorbell doorbell;                     // of the drivers
    LockedQueue<KRef<KMsgHandler>> ready;  // a handler without workers, once for each message
    BusTimers timers{doorbell};
    std::vector<Driver> drivers;

    KNetEngine engine;
    int engineThreads = 0;
    ISession<std::string, KRef<KTrader>> traders;
};

/// What handlers, peers and plug-in loaders need from the bus beyond its public interface.
struct KMsgBusAccess {
    static KMsgBus::State& StateOf(KMsgBus& bus) { return *bus.m_pState; }

    /// The bus whose engine carries remote peers; `own` stands in while the process has none.
    static KMsgBus* NetBus(KMsgBus* own) {
        KMsgBus* bus = KMsgBus::MsgBus();
        return bus ? bus : own;
    }
};

}  // namespace kmr

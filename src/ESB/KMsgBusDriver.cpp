// The driver threads of the bus, and the timers that they fire.

#include <algorithm>

#include <kmr/KMsgBus.h>

#include "ESB/BusState.h"
#include "platform/Clock.h"

namespace kmr {
namespace {

constexpr unsigned kMaxWaitMs = 5000;

/// How long a driver keeps to one kind of work, so that none starves the others.
class Slice {
public:
    explicit Slice(const KThread& driver) : m_driver(driver) {}

    bool IsOver() const {
        return m_driver.IsStopping() || platform::Tick() - m_nStart >= kLengthMs;
    }

private:
    static constexpr unsigned kLengthMs = 2500;

    const KThread& m_driver;
    const std::uint32_t m_nStart = platform::Tick();
};

}  // namespace

KMsgBus::State::State(KMsgBus* bus, unsigned driverCount) : drivers(driverCount) {
    int index = 0;
    for (Driver& driver : drivers) {
        driver.bus = bus;
        driver.index = index++;
        driver.thread.SetRunner(driver_func, &driver);
    }
}

void KMsgBus::SetThreadName(const char* name) {
    if (!name) return;
    for (State::Driver& driver : m_pState->drivers) {
        driver.thread.SetThreadName(KStr().assignfmt("%s_%d", name, driver.index).c_str());
    }
}

int KMsgBus::Start() {
    // Set first, or it would undo a SignalStop() from one of the threads.
    m_bRunning = true;
    for (const auto& handler : m_pState->registry->handlers) handler->StartRunner();

    for (State::Driver& driver : m_pState->drivers) {
        if (driver.thread.IsStopping()) driver.thread.Stop();  // SignalStop() has not joined it
        driver.thread.Start();
    }
    return 0;
}

int KMsgBus::SignalStop() {
    m_bRunning = false;
    for (State::Driver& driver : m_pState->drivers) driver.thread.SignalStop();
    m_pState->doorbell.RingAll();
    return 0;
}

int KMsgBus::Stop() {
    if (!m_bRunning) return -1;
    StopDrivers();
    return 0;
}

void KMsgBus::StopDrivers() {
    SignalStop();
    for (State::Driver& driver : m_pState->drivers) driver.thread.Stop();
}

int KMsgBus::driver_func(void* arg, void* thread) {
    const auto* driver = static_cast<State::Driver*>(arg);
    return driver->bus->driver_engine(static_cast<KThread*>(thread), driver->index);
}

int KMsgBus::driver_engine(KThread* thread, int /*index*/) {
    for (;;) {
        const Doorbell::Ticket ticket = m_pState->doorbell.TakeTicket();
        if (thread->IsStopping()) return 0;
        DispatchMsg(*thread);
        const unsigned timerWait = DispatchTimer(*thread);
        const unsigned msgWait = TimeoutHandler();
        if (QueueSize() == 0) m_pState->doorbell.Wait(ticket, std::min(timerWait, msgWait));
    }
}

void KMsgBus::DispatchMsg(const KThread& driver) {
    for (const Slice slice(driver); !slice.IsOver();) {
        const auto handler = m_pState->ready.Pop();
        if (!handler) return;
        (*handler)->OnRunner(nullptr, kRunOnce);
    }
}

/// Returns the milliseconds until the next timer is due.
unsigned KMsgBus::DispatchTimer(const KThread& driver) {
    const BusTimers::Time now = m_pState->timers.Now();
    for (const Slice slice(driver); !slice.IsOver();) {
        if (const unsigned wait = m_pState->timers.FireNext(now, kMaxWaitMs)) return wait;
    }
    return 0;
}

/// Returns the milliseconds until the next parked message is due.
unsigned KMsgBus::TimeoutHandler() {
    unsigned wait = kMaxWaitMs;
    for (const auto& handler : m_pState->registry->handlers) {
        if (handler->GetThreadNum() == 0) wait = std::min(wait, handler->CheckMsgTimeout());
    }
    return wait;
}

unsigned KMsgBus::SetTimer(unsigned ms, KTimerHandler* handler) {
    return handler ? m_pState->timers.Add(ms, handler) : 0;
}

unsigned KMsgBus::KillTimer(unsigned id) {
    m_pState->timers.Remove(id);
    return 0;
}

}  // namespace kmr

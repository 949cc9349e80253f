#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kmr/kmr.h>

#include "support/Journal.h"
#include "support/LogCapture.h"
#include "support/Peer.h"

namespace kmr::test {

using Notes = Journal<std::string>;

/// A handler that notes what reaches it as "tag:event", and then does what the test has set.
///
/// It takes the requests Work, with all three members, Plain, with one, and ESBQuit, and the
/// response Work. The note of a message ends with its m_strExtra or, without one, its trader id.
class Probe : public KMsgHandler {
    KMR_DECLARE_HANDLER(Probe);

public:
    explicit Probe(Notes& notes, std::string tag = "p") : m_notes(notes), m_tag(std::move(tag)) {}

    using KMsgHandler::AddDelayProcessMsg;
    using KMsgHandler::CheckMsgTimeout;
    using KMsgHandler::DelDelayProcessMsg;

    std::function<void(KMsg*)> onWork;
    std::function<void(KMsg*)> onQuit;
    std::function<void(unsigned)> onTimer;
    /// Gets "init", "running", "before" or "anti", and gives the result of that hook.
    std::function<int(const std::string&)> onHook;

private:
    int OnInitHandler() override { return Hook("init"); }
    int OnBusRunning() override { return Hook("running"); }
    int OnBeforeAntinitHandler() override { return Hook("before"); }
    int OnAntinitHandler() override { return Hook("anti"); }
    void OnTimer(unsigned timerId) override { onTimer(timerId); }

    void OnWork(KMsg* msg);
    void OnAck(KMsg* msg) { Note("ack", *msg); }
    void OnReply(KMsg* msg) { Note("reply", *msg); }
    void OnLate(KMsg* msg) { Note("late", *msg); }
    void OnQuit(KMsg* msg);

    int Hook(const std::string& name) const { return onHook ? onHook(name) : 0; }
    void Note(const std::string& event, const KMsg& msg);

    Notes& m_notes;
    const std::string m_tag;
};

/// A host's own class of messages, which counts its objects.
template <class Base>
class Counted final : public Base {
public:
    Counted() { ++alive; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() override { --alive; }

    static inline std::atomic<int> alive{0};
};

/// A bus that is bound for messages while it lives.
class BoundBus : public KMsgBus {
public:
    explicit BoundBus(unsigned drivers = 1) : KMsgBus(drivers) { KMsg::BindKernel(this); }

    /// Registers a new Probe.
    KRef<Probe> AddProbe(Notes& notes, const std::string& tag = "p", int workers = 0);
    [[nodiscard]] bool Run() { return InitKernel() == 0 && Start() == 0; }
};

KRef<KMsg> NewMsg(const char* name, const char* extra = "");

/// An ESB.xml.
std::string ConfigText(const std::string& port);
/// An ESB request with every header that the parser wants, as the library would write it.
std::string RequestText(const std::string& cmd);
/// An onWork that answers a peer's request.
void Answer(KMsg* msg);

/// A log text as it reaches the log, converted by the system.
std::string Gbk(std::string_view utf8);
/// The path of `name` in the folder of the test program.
std::string BesideProgram(const std::string& name);

}  // namespace kmr::test

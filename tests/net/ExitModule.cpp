// A DLL whose engines, queues, modules and bus still run when the process exits, so that they are
// destroyed after Windows has ended their threads.

#include <cstdio>

#include <kmr/KBaseLib.h>
#include <kmr/KModule.h>
#include <kmr/KMsgBus.h>
#include <kmr/KMsgHandler.h>
#include <kmr/KNetEngine.h>
#include <kmr/KThread.h>

namespace {

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

/// Defined first, so destroyed last: it speaks once every other static has gone.
struct LastWords {
    ~LastWords() { Say("all gone;"); }
} g_lastWords;

class Listener : public kmr::KSocketHandler {
    void OnConnect(unsigned, unsigned, const char*, int, kmr::KRef<KSocketHandler>*) override {}
    void OnData(unsigned, const char*, int, const char*, int) override {}
    void OnClose(unsigned, int) override { Say("closed;"); }
};

class Queue : public kmr::KMessageQueue {
public:
    Queue() : KMessageQueue(2) {}

protected:
    void processMsg(kmr::KMessage*) override {}
};

class QueueEx : public kmr::KMessageQueueEx {
protected:
    void processMsg(kmr::KMessage*) override {}
};

class Worked : public kmr::KMsgHandler {};

bool Listen(kmr::KNetEngine& engine, kmr::NetEngineType type) {
    return engine.StartEngine(type) == 0 &&
           engine.StartTcpServer(engine.CreateSocket(new Listener), "127.0.0.1", 0) == 0;
}

bool StartBus(kmr::KMsgBus& bus) {
    const kmr::KRef<kmr::KMsgHandler> handler = new Worked;
    handler->SetThreadNum(2);
    return bus.AddHandler(handler) >= 0 && bus.InitKernel() == 0 && bus.Start() == 0;
}

kmr::KNetEngine g_portEngine;
kmr::KNetEngine g_selectEngine;
kmr::KRef<Queue> g_queue = new Queue;
kmr::KRef<QueueEx> g_queueEx = new QueueEx;
kmr::KRef<kmr::KModule> g_module = new kmr::KModule(2);
kmr::KMsgBus g_bus(2);

}  // namespace

__declspec(dllexport) bool LeaveThreadsRunning() {
    kmr::KBaseLib::Init();
    const bool started = Listen(g_portEngine, kmr::NET_ENGINE_IOCP_ONLY) &&
                         Listen(g_selectEngine, kmr::NET_ENGINE_SELECT) && g_queue->Start() == 0 &&
                         g_queueEx->Start() == 0 && g_module->Start() == 0 && StartBus(g_bus);
    kmr::KThread::SleepMs(500);  // for the threads to reach their waits
    return started;
}

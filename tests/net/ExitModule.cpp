// A DLL whose engines still run when the process exits, so that they are destroyed after Windows
// has ended their threads.

#include <cstdio>

#include <kmr/KBaseLib.h>
#include <kmr/KNetEngine.h>
#include <kmr/KThread.h>

namespace {

class Listener : public kmr::KSocketHandler {
    void OnConnect(unsigned, unsigned, const char*, int, kmr::KRef<KSocketHandler>*) override {}
    void OnData(unsigned, const char*, int, const char*, int) override {}
    void OnClose(unsigned, int) override {
        std::fputs("closed;", stdout);
        std::fflush(stdout);
    }
};

bool Listen(kmr::KNetEngine& engine, kmr::NetEngineType type) {
    return engine.StartEngine(type) == 0 &&
           engine.StartTcpServer(engine.CreateSocket(new Listener), "127.0.0.1", 0) == 0;
}

kmr::KNetEngine g_portEngine;
kmr::KNetEngine g_selectEngine;

}  // namespace

__declspec(dllexport) bool LeaveEnginesRunning() {
    kmr::KBaseLib::Init();
    const bool listening = Listen(g_portEngine, kmr::NET_ENGINE_IOCP_ONLY) &&
                           Listen(g_selectEngine, kmr::NET_ENGINE_SELECT);
    kmr::KThread::SleepMs(500);  // for the threads to reach their waits
    return listening;
}

// A plug-in that reports each of its entries, and its unloading, to PluginHandlerTest.cpp.

#include <atomic>

#include <kmr/kmr.h>

namespace {

struct LoadCount {
    ~LoadCount() {
        if (count) --*count;
    }

    std::atomic<int>* count = nullptr;
} g_loaded;

#ifdef WITH_HELPER
extern "C" const char* HelperSuffix();
#else
const char* HelperSuffix() {
    return "";
}
#endif

int Report(const char* entry) {
    const kmr::KRef<kmr::KMsg> msg = new kmr::KMsg;
    msg->SetMsgName("Work");
    msg->m_strExtra.assignfmt("%s %s%s", PLUGIN_NAME, entry, HelperSuffix());
    msg->m_pParam[0] = &g_loaded.count;
    msg->m_pParam[1] = kmr::ESBParser::GetClassTypeST();
    return msg->Request(true);
}

/// A class of the plug-in's own, whose objects it counts in `alive`.
template <class Base>
class Own final : public Base {
public:
    explicit Own(std::atomic<int>* alive) : m_pAlive(alive) { ++*m_pAlive; }
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;
    ~Own() override { --*m_pAlive; }

private:
    std::atomic<int>* m_pAlive;
};

class Guest : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(Guest);
    void OnVisit(kmr::KMsg* /*msg*/) { Report("visited"); }

    /// Mixes objects of its own with the library's messages, in each way that a plug-in may.
    void OnLend(kmr::KMsg* msg) {
        auto* alive = static_cast<std::atomic<int>*>(msg->m_pParam[0]);
        kmr::KRef<kmr::KHttp> built;
        kmr::ESBProtoHelper::CreateRequestHttp(built, "Lent", "t", "d");
        const kmr::KRef<kmr::KHttp> assigned = new Own<kmr::KHttp>(alive);
        *assigned = *built;
        const kmr::KRef<kmr::KMsg> copied = new Own<kmr::KMsg>(alive);
        *copied = *msg;
        msg->m_rspHttp = new Own<kmr::KHttp>(alive);
        built = nullptr;
    }
};

KMR_DEFINE_HANDLER(Guest) {
    map.Request("Visit", &Guest::OnVisit);
    map.Request("Lend", &Guest::OnLend);
}

}  // namespace

KMR_PLUGIN_API int Init(kmr::KMsgBus* bus, void* /*param*/) {
    Report("Init");
    if (kmr::KStr(PLUGIN_NAME) == "failing_plugin") return 1;

    const kmr::KRef<Guest> guest = new Guest;
    const bool keep = bus->FindHandler("Probe") != 0;  // the test asks for it by giving an id
    bus->AddHandler(guest, keep);
    guest->SetTimer(600000);
    return 0;
}

KMR_PLUGIN_API int OnBusRunning(kmr::KMsgBus* /*bus*/, void* /*param*/) {
    return Report("OnBusRunning");
}

KMR_PLUGIN_API int OnBeforeAnti(kmr::KMsgBus* /*bus*/, void* /*param*/) {
    Report("OnBeforeAnti");
    return 1;
}

#ifndef LACKS_ANTI
KMR_PLUGIN_API int Anti(kmr::KMsgBus* /*bus*/, void* /*param*/) {
    return Report("Anti");
}
#endif

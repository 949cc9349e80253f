// A plug-in that adds the command Time to the host that loads it.

#include <kmr/kmr.h>

namespace {

class ClockHandler : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(ClockHandler);

    void OnTime(kmr::KMsg* msg) {
        if (!msg->m_reqHttp) return;  // a peer's response is not answered

        kmr::KRef<kmr::KHttp> response;
        kmr::ESBProtoHelper::CreateResponseHttp(response, msg->m_reqHttp.get(), 0, "OK");
        response->SetBody(kmr::KStr().setValue(kmr::KTime::Now()).c_str(), -1);
        kmr::KMsg::Send(msg->m_strTraderId.c_str(), response.get());
    }
};

KMR_DEFINE_HANDLER(ClockHandler) {
    map.Request("Time", &ClockHandler::OnTime);
}

}  // namespace

KMR_PLUGIN_API int Init(kmr::KMsgBus* bus, void* /*param*/) {
    return bus->AddHandler(new ClockHandler) < 0 ? -1 : 0;
}

KMR_PLUGIN_API int OnBusRunning(kmr::KMsgBus* /*bus*/, void* /*param*/) {
    return 0;
}

KMR_PLUGIN_API int OnBeforeAnti(kmr::KMsgBus* /*bus*/, void* /*param*/) {
    return 0;
}

KMR_PLUGIN_API int Anti(kmr::KMsgBus* /*bus*/, void* /*param*/) {
    return 0;
}

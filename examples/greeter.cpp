// The host of the README: one handler and one synchronous call.

#include <cstdio>

#include <kmr/kmr.h>

class Greeter : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(Greeter);

    void OnGreet(kmr::KMsg* msg) {
        // The text written here is what main() reads from `response` once its call returns.
        msg->m_rspJson["text"] = "Hello, " + msg->m_reqJson["name"].asString();
    }
};

KMR_DEFINE_HANDLER(Greeter) {
    map.Request("Greet", &Greeter::OnGreet);
}

int main() {
    kmr::KBaseLib::Init();
    kmr::KMsgBus bus;
    // SimpleCall() is given no bus, so the one to use is bound beforehand.
    kmr::KMsg::BindKernel(&bus);
    bus.AddHandler(new Greeter);
    if (bus.InitKernel() != 0) return 1;
    bus.Start();

    kmr::Json::Value request;
    kmr::Json::Value response;
    request["name"] = "world";
    // The handler has to have answered before the next line reads `response`; "world" comes back
    // as "Hello, world".
    kmr::KMsg::SimpleCall("Greet", request, response, 0, 0);
    std::puts(response["text"].asCString());

    bus.AntinitKernel();
    return kmr::KBaseLib::Uninit();
}

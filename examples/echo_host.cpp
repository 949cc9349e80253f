// A complete ESB host. It listens on the port that the ESB.xml beside it names, answers the command
// Echo with the body of the request, and loads further commands from the folder plugins.

#include <charconv>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>

#include <kmr/kmr.h>

#include "StopRequest.h"

namespace {

class EchoHandler : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(EchoHandler);

    void OnEcho(kmr::KMsg* msg) {
        kmr::KHttp* request = msg->m_reqHttp.get();
        if (!request) return;  // a peer's response is not answered

        kmr::KRef<kmr::KHttp> response;
        kmr::ESBProtoHelper::CreateResponseHttp(response, request, 0, "OK");
        response->SetBodyLen(0);  // an empty body needs its Content-Length too
        response->AppendBody(request->GetBody(), request->GetBodyLen());
        kmr::KMsg::Send(msg->m_strTraderId.c_str(), response.get());
    }
};

KMR_DEFINE_HANDLER(EchoHandler) {
    map.Request("Echo", &EchoHandler::OnEcho);
}

constexpr char kUsage[] =
    "Usage: echo_host [--idle-seconds N] [--log PREFIX] [--status-port N] [--doc-root DIR]";

struct Options {
    int idleSeconds = 30;
    const char* logPrefix = nullptr;
    int statusPort = 8801;
    const char* docRoot = nullptr;
};

bool ParseNumber(std::string_view text, int max, int& number) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, number);
    return result.ec == std::errc() && result.ptr == end && number > 0 && number <= max;
}

bool SetOption(Options& options, std::string_view name, const char* value) {
    if (!value) return false;
    if (name == "--idle-seconds") return ParseNumber(value, INT_MAX, options.idleSeconds);
    if (name == "--status-port") return ParseNumber(value, 65535, options.statusPort);
    if (name == "--log") return (options.logPrefix = value);
    if (name == "--doc-root") return (options.docRoot = value);
    return false;
}

int Fail(const char* reason) {
    std::fprintf(stderr, "echo_host: %s\n", reason);
    return 1;
}

int Serve(const Options& options) {
    const auto bus = std::make_shared<kmr::KMsgBus>();
    kmr::KMsg::BindKernel(bus.get());

    const kmr::KRef<kmr::ESBService> service = new kmr::ESBService;
    service->SetTimeout(options.idleSeconds);
    if (bus->AddHandler(service) < 0) return Fail("ESB.xml beside the program is missing or bad");
    bus->AddHandler(new kmr::ESBParser);
    bus->AddHandler(new EchoHandler);

    const kmr::KRef<kmr::PluginHandler> plugins = new kmr::PluginHandler;
    plugins->AddPluginPath("/plugins/");
    bus->AddHandler(plugins);

    if (bus->InitKernel() != 0) return Fail("the port in ESB.xml is missing, bad or taken");
    bus->Start();

    const kmr::KRef<kmr::KStatusServer> status = new kmr::KStatusServer(bus->GetNetEngine());
    status->SetDocRoot(options.docRoot);
    if (status->Start("127.0.0.1", options.statusPort) != 0)
        return Fail("the status port is taken");

    std::puts("echo_host is ready.");
    std::fflush(stdout);
    AwaitStopRequest(bus);
    status->Stop();
    return bus->AntinitKernel();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        if (SetOption(options, argv[i], argv[i + 1])) continue;
        std::fprintf(stderr, "echo_host: unknown option or bad value: %s\n%s\n", argv[i], kUsage);
        return 2;
    }

    CatchStopSignals();
    kmr::KBaseLib::Init(options.logPrefix);
    const int result = Serve(options);
    kmr::KBaseLib::Uninit();
    return result;
}

// A complete ESB host. It listens on the port that the ESB.xml beside it names, answers the command
// Echo with the body of the request, and loads further commands from the folder plugins beside it.
// "echo_host --help" lists its options.

#include <charconv>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <kmr/kmr.h>

#include "ProgramFolder.h"
#include "StopRequest.h"

namespace {

/// An empty body needs its Content-Length too, which SetBody() leaves alone.
void SetBody(kmr::KHttp& http, const char* body, int length) {
    if (length == 0) {
        http.SetBodyLen(0);
    } else {
        http.SetBody(body, length);
    }
}

class EchoHandler : public kmr::KMsgHandler {
    KMR_DECLARE_HANDLER(EchoHandler);

    void OnQuit(kmr::KMsg* msg) {
        if (msg->m_reqHttp || msg->m_rspHttp) return;  // a peer's command of that name
        kmr::KPrintLog::instance()->Log(__FILE__, __LINE__, "echo_host", kmr::KLOG_INFO,
                                        "the peer %s has left", msg->m_strTraderId.c_str());
    }

    void OnEcho(kmr::KMsg* msg) {
        kmr::KHttp* request = msg->m_reqHttp.get();
        if (!request) return;  // a peer's response is not answered

        kmr::KRef<kmr::KHttp> response;
        kmr::ESBProtoHelper::CreateResponseHttp(response, request, 0, "OK");
        // The response comes from the library's pool, which keeps the room of a small body: such a
        // body is copied into it. A larger one goes into a message of this thread's own, whose
        // body keeps its room from one request to the next, up to a bound, so that an echo costs
        // a copy but no allocation. Send() has written the reply out before it returns.
        constexpr int kPooledBody = 1 << 10;
        constexpr int kKeptBody = 1 << 20;
        const int length = request->GetBodyLen();
        if (length <= kPooledBody) {
            SetBody(*response, request->GetBody(), length);
            kmr::KMsg::Send(msg->m_strTraderId.c_str(), response.get());
            return;
        }
        thread_local const kmr::KRef<kmr::KHttp> reply = new kmr::KHttp;
        *reply = *response;
        SetBody(*reply, request->GetBody(), length);
        kmr::KMsg::Send(msg->m_strTraderId.c_str(), reply.get());
        if (length > kKeptBody) reply->Reset();
    }
};

KMR_DEFINE_HANDLER(EchoHandler) {
    map.Request("Echo", &EchoHandler::OnEcho);
    // The bus logs a message that no handler takes as an error, and every peer's departure is one.
    map.Request("ESBQuit", &EchoHandler::OnQuit);
}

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

struct Option {
    const char* name;
    const char* value;
    const char* meaning;
    const char* byDefault;
    bool (*set)(Options& options, const char* value);
};

constexpr Option kOptions[] = {
    {"--idle-seconds", "N", "closes a peer that has sent nothing for N seconds", "30",
     [](Options& o, const char* v) { return ParseNumber(v, INT_MAX, o.idleSeconds); }},
    {"--log", "PREFIX", "writes the log to the files PREFIX-<date and time>.log", "no log",
     [](Options& o, const char* v) { return (o.logPrefix = v) != nullptr; }},
    {"--status-port", "N", "serves the status pages on 127.0.0.1 at port N", "8801",
     [](Options& o, const char* v) { return ParseNumber(v, 65535, o.statusPort); }},
    {"--doc-root", "DIR", "serves the files below DIR beside the status pages",
     "html in the working folder",
     [](Options& o, const char* v) { return (o.docRoot = v) != nullptr; }},
};

void PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: echo_host [OPTION VALUE]...\n"
        "Answers the ESB command Echo, and those of the plug-ins in the folder plugins beside\n"
        "it, at the port that ESB.xml beside it names. Enter q, or send SIGINT or SIGTERM, to\n"
        "stop it.\n\n",
        to);
    for (const Option& option : kOptions) {
        const std::string usage = std::string(option.name) + " " + option.value;
        std::fprintf(to, "  %-22s %s\n  %-22s (default: %s)\n", usage.c_str(), option.meaning, "",
                     option.byDefault);
    }
    std::fprintf(to, "  %-22s prints this text\n", "--help");
}

bool SetOption(Options& options, std::string_view name, const char* value) {
    for (const Option& option : kOptions) {
        if (name == option.name) return value && option.set(options, value);
    }
    return false;
}

int Fail(const std::string& reason) {
    std::fprintf(stderr, "echo_host: %s\n", reason.c_str());
    return 1;
}

/// A listener of the probe, which accepts nothing.
class Probe final : public kmr::KSocketHandler {
    void OnConnect(unsigned /*sid*/, unsigned /*newSid*/, const char* /*ip*/, int /*port*/,
                   kmr::KRef<kmr::KSocketHandler>* /*newHandler*/) override {}
    void OnData(unsigned /*sid*/, const char* /*data*/, int /*len*/, const char* /*fromIp*/,
                int /*fromPort*/) override {}
    void OnClose(unsigned /*sid*/, int /*reason*/) override {}
};

/// Why the engine cannot listen at the address, which the library does not say: it tries again
/// and describes the Windows Sockets error that the engine reports on both systems.
std::string WhyNotListening(kmr::KNetEngine& engine, const char* ip, int port) {
    static constexpr std::pair<int, const char*> kReasons[] = {
        {-10013, "permission denied"},
        {-10048, "the address is in use"},
        {-10049, "the address is not available"},
    };
    int error = 0;
    const unsigned sid = engine.CreateSocket(new Probe, &error);
    if (sid != kmr::KNE_INVALID_SID) {
        error = engine.StartTcpServer(sid, ip, port);
        engine.CloseSocket(sid);
    }
    if (error == 0) return "it was taken for a moment";
    for (const auto& [code, text] : kReasons) {
        if (code == error) return text + (" (Windows Sockets error " + std::to_string(-code) + ")");
    }
    return "Windows Sockets error " + std::to_string(-error);
}

/// Why InitKernel() failed, which only the ESB service's listener can make it do here.
std::string WhyEsbPortFailed(kmr::KNetEngine& engine, const std::string& config,
                             const kmr::ESBProfiles& profiles) {
    const char* text = profiles.m_strPort.c_str();
    int port = 0;
    if (!ParseNumber(text ? text : "", 65535, port)) {
        return config + " names no port from 1 to 65535 in GeneralConfig/port: \"" +
               (text ? text : "") + "\"";
    }
    return "cannot listen at port " + std::to_string(port) + " of " + config + ": " +
           WhyNotListening(engine, "0.0.0.0", port);
}

int Serve(const Options& options) {
    const auto bus = std::make_shared<kmr::KMsgBus>();
    kmr::KMsg::BindKernel(bus.get());

    const std::string config = ProgramFolder() + "/ESB.xml";
    const kmr::KRef<kmr::ESBService> service = new kmr::ESBService;
    service->SetTimeout(options.idleSeconds);
    if (bus->AddHandler(service) < 0) return Fail("cannot read " + config + ": missing or not XML");
    bus->AddHandler(new kmr::ESBParser);

    // The echo handler reads the same file, so that a failure can name the port.
    const kmr::KRef<kmr::ESBProfiles> profiles = new kmr::ESBProfiles;
    const kmr::KRef<EchoHandler> echo = new EchoHandler;
    echo->AddProfiles(profiles.get());
    bus->AddHandler(echo);

    const kmr::KRef<kmr::PluginHandler> plugins = new kmr::PluginHandler;
    plugins->AddPluginPath("/plugins/");
    bus->AddHandler(plugins);

    kmr::KNetEngine& engine = *bus->GetNetEngine();
    if (bus->InitKernel() != 0) return Fail(WhyEsbPortFailed(engine, config, *profiles));
    bus->Start();

    const kmr::KRef<kmr::KStatusServer> status = new kmr::KStatusServer(&engine);
    status->SetDocRoot(options.docRoot);
    if (status->Start("127.0.0.1", options.statusPort) != 0) {
        return Fail("cannot serve the status pages at 127.0.0.1 port " +
                    std::to_string(options.statusPort) + ": " +
                    WhyNotListening(engine, "127.0.0.1", options.statusPort));
    }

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
        if (std::string_view(argv[i]) == "--help") {
            PrintUsage(stdout);
            return 0;
        }
        if (SetOption(options, argv[i], argv[i + 1])) continue;
        std::fprintf(stderr, "echo_host: unknown option or bad value: %s\n", argv[i]);
        PrintUsage(stderr);
        return 2;
    }

    CatchStopSignals();
    kmr::KBaseLib::Init(options.logPrefix);
    const int result = Serve(options);
    kmr::KBaseLib::Uninit();
    return result;
}

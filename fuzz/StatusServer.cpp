// The input is a request target. The server answers it on the fuzzer's own thread, over a loopback
// connection from which the reply is read back.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <kmr/kmr.h>

#include "Fuzz.h"

namespace kmr::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "kept outside the document root";
constexpr int kPatienceMs = 20'000;

/// Hands over the first connection that it gets, to be read with WaitHttp().
class Acceptor : public KHttpHandler {
public:
    int OnConnect(const KRef<KHttpSession>& session, const char*, int) override {
        session->SetHandler(nullptr);
        accepted.set_value(session);
        return 0;
    }
    int OnHttp(const KRef<KHttpSession>&, const KHttp&) override { return 0; }
    int OnClose(const KRef<KHttpSession>&) override { return 0; }

    std::promise<KRef<KHttpSession>> accepted;
};

struct Site {
    Site() {
        fs::create_directories(folder / "html/sub");
        std::ofstream(folder / "html/sub/a.txt") << "public";
        std::ofstream(folder / "secret") << kSecret;
        fs::create_directory_symlink(folder, folder / "html/up");
        server->SetDocRoot((folder / "html").c_str());

        engine.StartEngine(NET_ENGINE_IOCP_ONLY, 8, 1);
        const KRef<Acceptor> acceptor = new Acceptor;
        int port = 20'000;
        while (KHttpServer(&engine).AddServer("127.0.0.1", port, acceptor) != 0) ++port;
        sender = KHttpClient(&engine).Connect("127.0.0.1", port, nullptr);
        receiver = acceptor->accepted.get_future().get();
    }
    ~Site() { fs::remove_all(folder); }

    const fs::path folder = fs::temp_directory_path() / ("kmr-fuzz-" + std::to_string(getpid()));
    KNetEngine engine;
    const KRef<KStatusServer> server = new KStatusServer(&engine);
    KRef<KHttpSession> sender;
    KRef<KHttpSession> receiver;
};

}  // namespace

void Run(std::string_view input) {
    static Site site;
    KHttp request;
    request.SetRequestLine("GET", std::string(input).c_str(), "HTTP/1.1");
    request.SetHeader("Connection", "Keep-Alive");

    // A target that closes the connection is found out on a session that has none.
    if (site.server->OnHttp(new KHttpSession, request) < 0) return;
    site.server->OnHttp(site.sender, request);

    KHttp reply;
    Require(site.receiver->WaitHttp(&reply, kPatienceMs) == 1, "every path gets a reply");
    Require(reply.GetStatus() == 200 || reply.GetStatus() == 404, "a path is served or not found");
    Require(reply.GetBody() != kSecret, "nothing outside the root is served");
}

}  // namespace kmr::fuzz

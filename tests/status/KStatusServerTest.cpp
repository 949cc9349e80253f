/*
 * Starts a KStatusServer on a loopback port over a temporary document root and compares its raw
 * HTTP replies byte for byte. Small builders make the requests and the expected replies, and the
 * fixture sends each simple request over a connection of its own, which the server has to close.
 * Two handler classes stand in for resources that a host program adds. Tests of slow or persistent
 * connections work with Peer directly, since there the moment of reading matters.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <kmr/KBaseLib.h>
#include <kmr/KJson.h>
#include <kmr/KStatusServer.h>

#include "http/HttpRecorder.h"
#include "support/EngineTest.h"
#include "support/LogCapture.h"
#include "support/Peer.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

// 4,194,304 bytes is the largest file served; one byte more is answered with status 500.
constexpr std::size_t kMaxFile = 4 << 20;
// Has to match the thread count of the engine under test. With fewer stalled readers a thread
// would stay free and the test would prove nothing.
constexpr int kEngineThreads = 4;
constexpr char kNotFound[] =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n"
    "Server: KStatusServer/1.2\r\n\r\n";

// The order of the headers counts, because replies are compared as whole strings. An empty body
// has no Content-Type, so `type` is then ignored.
std::string Ok(const std::string& type, const std::string& body,
               const std::string& connection = "close") {
    return "HTTP/1.1 200 OK\r\nConnection: " + connection +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           (body.empty() ? "" : "\r\nContent-Type: " + type) +
           "\r\nServer: KStatusServer/1.2\r\n\r\n" + body;
}

// Needs at least one entry. Each is written with a comma in front, and substr(1) drops the first:
// {"cpu", "t"} becomes [{"name":"cpu","type":"t"}] and a line feed.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text;
    for (const auto& [name, type] : entries) {
        text.append(R"(,{"name":")")
            .append(name)
            .append(R"(","type":")")
            .append(type)
            .append(R"("})");
    }
    return Ok("x-status/dir", "[" + text.substr(1) + "]\n");
}

// Each line in `headers` must bring its own CRLF, as the blank line that ends the request follows
// directly.
std::string Request(const std::string& url, const std::string& headers = "") {
    return "GET " + url + " HTTP/1.1\r\n" + headers + "\r\n";
}

/// A host's handler that always answers `text`.
class Answer : public HttpRecorder {
public:
    // Keeps the pointer and copies nothing, so the text must outlive the handler. The tests pass
    // string literals.
    explicit Answer(const char* text) : m_pText(text) {}

    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        return KStatusServer::ReplyHttp(session, msg, 200, "a/b", m_pText, -1);
    }

private:
    const char* m_pText;
};

/// A host's handler that answers the largest file that may be served, and counts the requests.
class LargeAnswer : public HttpRecorder {
public:
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        ++asked;
        return KStatusServer::ReplyHttp(session, msg, 200, "a/b", body.data(),
                                        static_cast<int>(body.size()));
    }

    const std::string body = Pattern(kMaxFile);
    // Atomic because the test reads it while the engine's threads may still be counting.
    std::atomic<int> asked{0};
};

class StatusServer : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WriteFile(m_folder.Path("root/index.html"), "<p>");
        // The sibling's name begins with "root" as well, so a check that merely compared the start
        // of the path would let its files out.
        WriteFile(m_folder.Path("root-private/secret.txt"), "secret");
        m_server->SetDocRoot(m_folder.Path("root").c_str());
        ASSERT_EQ(m_server->Start(kLoopback, m_nPort), 0);
    }
    // Runs before the base class is destroyed, so the server stops while the engine it was given
    // still exists. It also runs when an assertion ends SetUp early.
    ~StatusServer() override { m_server->Stop(); }

    /// All that the server sends before it closes the connection.
    std::string Exchange(const std::string& request) const {
        const Peer peer = Peer::Connect(m_nPort);
        peer.Send(request);
        // Keeps a connection left open apart from one closed without a reply, which gives an empty
        // string.
        return peer.ReceiveUntilClosed().value_or("still open");
    }
    std::string Get(const std::string& url) const { return Exchange(Request(url)); }

    // Cuts off the body at the blank line and rebuilds the whole reply from it, which also checks
    // the headers and the Content-Length of a body whose values are not known beforehand.
    Json::Value GetJson(const std::string& url) const {
        const std::string reply = Get(url);
        const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
        EXPECT_EQ(reply, Ok("text/javascript", body));
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(body, value)) << body;
        return value;
    }

    const TempFolder m_folder;
    int m_nPort = FreePort();
    const KRef<KStatusServer> m_server = new KStatusServer(&m_engine);
};

TEST_P(StatusServer, RoutesEachKindOfTarget) {
    // Shows that the built-in /status ends at a slash or at the end of the path: /statusx is an
    // ordinary file.
    WriteFile(m_folder.Path("root/statusx"), "file");
    WriteFile(m_folder.Path("root/status/disk"), "hidden by the pages");
    WriteFile(m_folder.Path("root/a/b..c.txt"), "dots");
    WriteFile(m_folder.Path("root/empty.txt"), "");
    WriteFile(m_folder.Path("root/index.html:stream"), "on Windows, a stream");
    const char* info = "x-status/info1";
    const std::string status = Listing({{"cpu", info}, {"mem", info}, {"net", info}});
    // An empty reply means that the server closes without an answer, as for a target with no path
    // or no leading slash. A query is cut off before the file is looked up, so "?at=12:00" does no
    // harm, yet "../" is refused even there. Two dots inside a name, as in b..c.txt, are allowed.
    const std::pair<std::string, std::string> cases[] = {
        {"/", Listing({{"status", "x-status/dir"}, {"libkmr", "x-status/dir"}})},
        {"/status", status},
        {"HTTP://host:1/status/?x=/", status},
        {"/libkmr/", Listing({{"version", info}, {"loglevel", info}, {"logfile", info}})},
        {"/status/disk", kNotFound},
        {"/libkmr/version/", kNotFound},
        {"/statusx", Ok("application/octet-stream", "file")},
        {"/index.html?at=12:00", Ok("text/html", "<p>")},
        {"/a/b..c.txt", Ok("text/plain", "dots")},
        {"/empty.txt", Ok("", "")},
        {"/missing", kNotFound},
        {"/a", kNotFound},
        {"/a/../index.html", kNotFound},
        {"/..\\root-private\\secret.txt", kNotFound},
        {"/index.html?../", kNotFound},
        {"/index.html:stream", kNotFound},
        {"/NUL", kNotFound},
        {"/a/con.txt", kNotFound},
        {"/" + std::string(10'000, 'a'), kNotFound},
        {"http://host", ""},
        {"index.html", ""},
    };
    for (const auto& [url, reply] : cases) EXPECT_EQ(Get(url), reply) << url;
    EXPECT_EQ(Exchange("HTTP/1.1 200 OK\r\n\r\n"), "");
    // A response that reads as the session's news of a malformed request closes as well.
    EXPECT_EQ(Exchange(kParseError), "");
    EXPECT_EQ(Exchange("HEAD /status V\r\n\r\n"), status);
}

TEST_P(StatusServer, PublishesTheSamplerAndTheLogger) {
    const LogCapture log(KLOG_ERR);
    EXPECT_EQ(Get("/libkmr/loglevel"), Ok("text/javascript", "{\"loglevel\":6}\n"));
    EXPECT_EQ(GetJson("/libkmr/logfile")["logfile"].asString(), KPrintLog::instance()->GetFile());
    EXPECT_EQ(GetJson("/libkmr/version")["version"].asString(), KBaseLib::GetLibInfo());
    // The samples change from run to run, so the types are checked and not the values.
    EXPECT_TRUE(GetJson("/status/cpu")["cpu"].isInt());
    EXPECT_TRUE(GetJson("/status/mem")["mem"].isUInt64());
    // JsonCpp returns member names sorted, so this fixes the exact set and not an order of output.
    EXPECT_THAT(GetJson("/status/net").getMemberNames(),
                testing::ElementsAre("net_band", "net_recv", "net_send"));
}

TEST_P(StatusServer, KeepsAConnectionOnlyWhileAskedToAndEvenAfterStop) {
    const Peer peer = Peer::Connect(m_nPort);
    peer.Send(Request("/index.html", "connection: keep-ALIVE\r\n"));
    // Reads up to the end of the body, as waiting for a close would not end on a connection that
    // is kept.
    EXPECT_EQ(peer.ReceiveThrough("<p>"), Ok("text/html", "<p>", "Keep-Alive"));

    m_server->Stop();
    // Waits until new connections are refused, which shows that the port is closed while the older
    // connection lives on.
    EXPECT_TRUE(Eventually([this] { return !Peer::Connect(m_nPort).IsOpen(); }));
    // Neither request asks to keep the connection, so the first reply closes it and the second
    // request gets none.
    peer.Send(Request("/index.html") + Request("/index.html"));
    EXPECT_EQ(peer.ReceiveUntilClosed(), Ok("text/html", "<p>"));
}

TEST_P(StatusServer, AnswersNoRequestThatCouldBeFramedOtherwise) {
    for (const std::string& smuggled : kSmuggledRequests) {
        // The ordinary request behind each one would be answered if the server found its start, so
        // an empty reply shows that neither was served.
        EXPECT_EQ(Exchange(smuggled + Request("/index.html")), "") << smuggled;
    }
}

TEST_P(StatusServer, HandsARequestToTheHandlerWithTheLongestPrefix) {
    for (const char* prefix : {"/a", "/status", "/ab", "/b"}) {
        EXPECT_EQ(m_server->AddResHdl(prefix, new Answer(prefix), "first"), 0);
    }
    // A prefix added again replaces its handler and type: the listing below has one /a, of type
    // "second".
    EXPECT_EQ(m_server->AddResHdl("/a", new Answer("again"), "second"), 0);
    EXPECT_EQ(m_server->AddResHdl("", new Answer(""), "t"), -1);
    EXPECT_EQ(m_server->AddResHdl("/c", nullptr, "t"), -1);
    EXPECT_EQ(m_server->AddResHdl("/c", new Answer(""), nullptr), -1);
    // The built-in directories come first, then the handlers with longer prefixes before shorter
    // ones, whatever the order of adding.
    EXPECT_EQ(Get("/"), Listing({{"status", "x-status/dir"},
                                 {"libkmr", "x-status/dir"},
                                 {"/status", "first"},
                                 {"/ab", "first"},
                                 {"/a", "second"},
                                 {"/b", "first"}}));
    // A host's handler goes before the built-in page of the same path.
    EXPECT_EQ(Get("/status/cpu"), Ok("a/b", "/status"));
    // Handler prefixes match by character and need no slash after them, unlike the built-in
    // directories. Case counts, as /A shows.
    EXPECT_EQ(Get("/abc"), Ok("a/b", "/ab"));
    EXPECT_EQ(Get("/A"), kNotFound);

    // Removal takes the exact prefix, not a path that the prefix would match. Once /ab is gone,
    // /abc falls to the next longest match, /a.
    EXPECT_EQ(m_server->DelResHdl("/abc"), -1);
    EXPECT_EQ(m_server->DelResHdl("/ab"), 0);
    EXPECT_EQ(Get("/abc"), Ok("a/b", "again"));

    m_server->Stop();
    m_nPort = FreePort();
    ASSERT_EQ(m_server->Start(kLoopback, m_nPort), 0);
    // Stopping dropped the handlers, so the restarted server has no /a for this path.
    EXPECT_EQ(Get("/abc"), kNotFound);
}

TEST_P(StatusServer, TheLargestFileReachesSlowReadersWholeAndALargerOneIsRefused) {
    const std::string content = Pattern(kMaxFile);
    WriteFile(m_folder.Path("root/largest.png"), content);
    WriteFile(m_folder.Path("root/larger.png"), content + "x");

    // As many stalled readers as the engine has threads: none of them may be held up.
    std::vector<Peer> readers;
    for (int i = 0; i < kEngineThreads; ++i) {
        readers.push_back(Peer::Connect(m_nPort, kLoopback, 16 << 10));
        readers.back().Send(Request("/largest.png"));
        // One byte proves that the reply has begun. The reader then stops, with nearly all of the
        // 4 MiB still to come.
        ASSERT_EQ(readers.back().Receive(1), "H");
    }
    // Getting this answer while four replies are stalled shows that a thread is free to work.
    EXPECT_EQ(Get("/larger.png"),
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n"
              "Server: KStatusServer/1.2\r\n\r\n");

    // Closing a TCP socket with unread input can send a reset, which may destroy data still on its
    // way to the peer.
    readers.front().Send("unread bytes must not bring a reset\r\n\r\n");
#ifndef _WIN32  // Wine ends a pending send when the peer shuts down its own side
    readers.back().ShutDownSending();
#endif
    // The first byte, the H, was already taken from each reader.
    const std::string rest = Ok("image/png", content).substr(1);
    for (int i = 0; i < kEngineThreads; ++i) {
        const std::string received = readers[i].ReceiveUntilClosed().value_or("");
        // Compared inside EXPECT_TRUE so that a failure prints a length and not megabytes of
        // content.
        EXPECT_TRUE(received == rest) << "reader " << i << " got " << received.size() << " bytes";
    }
}

TEST_P(StatusServer, AnswersAPeerThatAsksAheadAsFastAsItReads) {
    const KRef<LargeAnswer> answer = new LargeAnswer;
    ASSERT_EQ(m_server->AddResHdl("/large", answer, "t"), 0);
    const auto requests = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += Request("/large", "Connection: Keep-Alive\r\n");
        return text;
    };
    constexpr int kTogether = 4;
    constexpr int kAsked = 20;
    const Peer peer = Peer::Connect(m_nPort, kLoopback, 16 << 10);

    // Two replies wait, the second of which went beyond one, and the system holds a few more. The
    // requests that arrived with them wait in the engine, and those sent later in the system.
    ASSERT_TRUE(peer.Send(requests(kTogether)));
    ASSERT_TRUE(Eventually([&] { return answer->asked >= 2; }));
    ASSERT_TRUE(peer.Send(requests(kAsked - kTogether)));
    // With nothing read, the handler may be asked five times at most within the 300 ms. A server
    // that ran ahead would pile up a 4 MiB reply for every request sent.
    EXPECT_FALSE(Eventually([&] { return answer->asked > 5; }, 300ms));
    const std::string reply = Ok("a/b", answer->body, "Keep-Alive");
    for (int i = 0; i < kAsked; ++i) {
        // Reads exactly one reply, as the connection stays open. The space this frees lets the
        // waiting requests through until all 20 are answered.
        const std::string received = peer.Receive(reply.size());
        ASSERT_TRUE(received == reply) << "reply " << i << ": " << received.size() << " bytes";
    }
    EXPECT_EQ(answer->asked, kAsked);
}

TEST_P(StatusServer, TheRepliesBeforeAMalformedRequestLeaveWholeAndThenTheConnectionCloses) {
    const KRef<LargeAnswer> answer = new LargeAnswer;
    ASSERT_EQ(m_server->AddResHdl("/large", answer, "t"), 0);
    const Peer peer = Peer::Connect(m_nPort, kLoopback, 16 << 10);
    const std::string asked = Request("/large", "Connection: Keep-Alive\r\n");
    // Two good requests, a malformed one and another good one arrive together. The count of 2
    // below shows that the last never reaches the handler.
    ASSERT_TRUE(peer.Send(asked + asked + "\r\n\r\n" + asked));
    const std::string reply = Ok("a/b", answer->body, "Keep-Alive");
    const std::string received = peer.ReceiveUntilClosed().value_or("still open");
    EXPECT_TRUE(received == reply + reply) << received.size() << " bytes";
    EXPECT_EQ(answer->asked, 2);
}

#ifndef _WIN32
TEST_P(StatusServer, ServesNoPipeNoDeviceAndNoLinkOutOfTheRoot) {
    // Opening a pipe to read normally blocks until someone writes, so a server that tried it could
    // hang here.
    ASSERT_EQ(mkfifo(m_folder.Path("root/pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("../root-private", m_folder.Path("root/out"));
    // A link that stays inside the root is served, with the type taken from the requested name:
    // text/plain, though its target is an HTML file.
    std::filesystem::create_symlink("index.html", m_folder.Path("root/within.txt"));
    std::filesystem::create_symlink("root", m_folder.Path("link"));
    // The root itself may be a link; files are then judged against the folder it leads to.
    m_server->SetDocRoot(m_folder.Path("link").c_str());
    EXPECT_EQ(Get("/pipe"), kNotFound);
    EXPECT_EQ(Get("/out/secret.txt"), kNotFound);
    EXPECT_EQ(Get("/within.txt"), Ok("text/plain", "<p>"));

    // This root already ends in a slash, and files below it must still count as inside. The
    // absolute path of a file then serves as its URL.
    m_server->SetDocRoot("/");
    EXPECT_EQ(Get("/dev/null"), kNotFound);
    EXPECT_EQ(Get(m_folder.Path("root/index.html")), Ok("text/html", "<p>"));
}
#endif

// TEST_P bodies run only when instantiated, which happens here for the whole suite.
KMR_ON_BOTH_BACKENDS(StatusServer);

}  // namespace
}  // namespace kmr::test

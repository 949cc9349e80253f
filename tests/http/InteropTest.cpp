// The server against curl, and the client against the server that comes with Python.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include <kmr/KHttpAuthInfo.h>
#include <kmr/KHttpClient.h>
#include <kmr/KHttpServer.h>

#include "http/HttpRecorder.h"
#include "support/ChildProcess.h"
#include "support/EngineTest.h"
#include "support/Peer.h"

namespace kmr::test {
namespace {

/// Replies with the body of the request, or with its URL when there is none.
void Mirror(KHttpSession& session, const KHttp& request) {
    KHttp reply;
    reply.SetResponseLine("HTTP/1.1", 200, "OK");
    reply.SetBody(request.GetUrl(), -1);
    // With no body in the request the length is 0, and this call must leave the URL in place. That
    // is how a GET of /a gets "/a" back.
    reply.SetBody(request.GetBody(), request.GetBodyLen());
    session.SendHttp(reply);
}

HttpRecorder::Action Guarded(const KHttpAuthInfo& challenge) {
    // The challenge is captured by value, so one nonce serves each request to this handler. An
    // answer made for another nonce falls through to the 401 below, as does a request without
    // credentials.
    return [challenge](KHttpSession& session, const KHttp& request) {
        KHttpAuthInfo info;
        if (request.GetHeaderAuth(&info) >= 0 && info.m_strNonce == challenge.m_strNonce &&
            info.CheckAuthor("user", "pass:word")) {
            return Mirror(session, request);
        }
        KHttp reply;
        reply.SetResponseLine("HTTP/1.1", 401, "Unauthorized");
        reply.SetHeaderAuth(challenge);
        reply.SetBody("denied", -1);
        session.SendHttp(reply);
    };
}

std::string Curl(std::vector<std::string> arguments, const std::string& input = "") {
    // curl heeds --disable only as its first argument, so these go before the caller's. Without it
    // and --noproxy, settings of the user or the environment could change the result.
    arguments.insert(arguments.begin(), {"curl", "--disable", "-sS", "--noproxy", "*"});
    ChildProcess curl(arguments, input);
    // curl exits with 0 for a 401 too, as it is not given --fail.
    EXPECT_EQ(curl.Wait(), 0);
    return curl.Output();
}

class HttpChildProcess : public EngineTest {
protected:
    /// Returns the URL of a new server.
    std::string Serve(const KRef<KHttpHandler>& handler) {
        const int port = FreePort();
        // The temporary server object is gone after this line, while its listener goes on
        // accepting.
        EXPECT_EQ(KHttpServer(&m_engine).AddServer(kLoopback, port, handler), 0);
        return "http://127.0.0.1:" + std::to_string(port);
    }
};

TEST_P(HttpChildProcess, CurlKeepsOneConnectionAlive) {
    const KRef<HttpRecorder> recorder = new HttpRecorder(Mirror);
    const std::string url = Serve(recorder);
    // curl writes the replies one after another, so "/a", "/b?c" and "/d" come out as one text.
    EXPECT_EQ(Curl({url + "/a", url + "/b?c", url + "/d"}), "/a/b?c/d");
    EXPECT_EQ(recorder->accepted.Size(), 1U);
}

TEST_P(HttpChildProcess, CurlGetsALargeBinaryBodyBackWithoutWaitingToSendIt) {
    const std::string body = Pattern(6 << 20);
    const std::string url = Serve(new HttpRecorder(Mirror));
    // Without "100 Continue", curl would send the body only after this many seconds.
    EXPECT_TRUE(Curl({"--expect100-timeout", "600", "--data-binary", "@-", url}, body) == body);
}

TEST_P(HttpChildProcess, CurlLogsInWithTheRightPasswordOnly) {
    // A null qop stands for Basic.
    for (const char* qop : {static_cast<const char*>(nullptr), "", "auth", "auth-int,auth"}) {
        KHttpAuthInfo challenge;
        if (qop) {
            challenge.SetDigestAuthen("a realm", qop, nullptr, nullptr);
        } else {
            challenge.SetBasicAuthen("a realm");
        }
        const std::string url = Serve(new HttpRecorder(Guarded(challenge))) + "/secret?x=1";
        const char* scheme = qop ? "--digest" : "--basic";
        // The user name ends at the first colon, so this logs in with the password "pass:word",
        // and the next call with "pass".
        EXPECT_EQ(Curl({scheme, "--user", "user:pass:word", url}), "/secret?x=1");
        EXPECT_EQ(Curl({scheme, "--user", "user:pass", url}), "denied");
    }
}

TEST_P(HttpChildProcess, TheClientFetchesAFileFromPython) {
    const TempFolder folder;
    const std::string content = Pattern(3 << 20);
    WriteFile(folder.Path("file.bin"), content);
    const int port = FreePort();
    const ChildProcess python({"python3", "-m", "http.server", "--bind", kLoopback, "--directory",
                               folder.Path(), std::to_string(port)});
    // Python needs a while to start listening, so the test dials until a connection opens.
    ASSERT_TRUE(Eventually([port] { return Peer::Connect(port).IsOpen(); })) << python.Output();

    // Without a handler, messages queue up for WaitHttp() below.
    const KRef<KHttpSession> session = KHttpClient(&m_engine).Connect(kLoopback, port, nullptr);
    ASSERT_TRUE(session);
    KHttp msg;
    msg.SetRequestLine("GET", "/file.bin", "HTTP/1.1");
    ASSERT_EQ(session->SendHttp(msg), 0);
    ASSERT_EQ(session->WaitHttp(&msg, static_cast<int>(kPatience.count())), 1);
    EXPECT_EQ(msg.GetStatus(), 200);
    EXPECT_TRUE(std::string(msg.GetBody(), msg.GetBodyLen()) == content);
    // The Python server speaks HTTP/1.0 by default and closes after its reply, which ends the wait
    // with -1.
    EXPECT_EQ(session->WaitHttp(&msg, static_cast<int>(kPatience.count())), -1);
}

KMR_ON_BOTH_BACKENDS(HttpChildProcess);

}  // namespace
}  // namespace kmr::test

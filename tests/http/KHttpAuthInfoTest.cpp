/*
 * Checks how KHttpAuthInfo parses, writes, creates and verifies Basic and Digest credentials,
 * alone and through the headers of a KHttp. In a whole exchange the server's info is written into
 * a reply, the client reads it, adds its answer and writes that into a request, from which the
 * server reads it back and checks it. The challenge must be read before the answer is made, as the
 * answer is computed over its realm and nonce. Parsing replaces what an info held, so one object
 * can serve for several steps.
 */
#include <gmock/gmock.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include <kmr/KHttp.h>
#include <kmr/KHttpAuthInfo.h>

namespace kmr::test {
namespace {

constexpr char kChallenge[] = "WWW-Authenticate";
constexpr char kCredentials[] = "Authorization";

std::string Written(const KHttpAuthInfo& info) {
    KStr name;
    KStr value;
    // Output() refuses an info with a negative result, which the tables below spell "none".
    if (info.Output(&name, &value) < 0) return "none";
    return (name + ": " + value).c_str();
}

TEST(HttpAuthInfo, ParsesAndWritesEachKind) {
    // A result of -1 need not leave the info empty: in the row with the unterminated realm, the
    // nonce before it is kept and written. The row with the result 2 also keeps its nonce, while
    // the blank before the equals sign costs it the realm. Header names match regardless of case,
    // but the scheme "basic" in small letters is refused.
    const struct {
        const char* name;
        const char* value;
        int result;
        // An nc and a cnonce are written only along with a qop, which is why the row that starts
        // with nc=1 loses both.
        const char* written;
    } cases[] = {
        {"www-authenticate", R"(  Basic realm="a, b")", 0,
         R"(WWW-Authenticate: Basic realm="a, b")"},
        {kChallenge, "Basic charset=latin, realm=r", 0, R"(WWW-Authenticate: Basic realm="")"},
        {kCredentials, "Basic  dTpwOnE= ", 0, "Authorization: Basic dTpwOnE="},
        {kCredentials, "Basic dXNlcg==", -1, "Authorization: Basic Og=="},
        {kChallenge, R"(Digest realm="r",nonce=n , algorithm=MD5, qop="auth", opaque="o")", 0,
         R"(WWW-Authenticate: Digest realm="r", qop="auth", nonce="n", opaque="o")"},
        {kChallenge, R"(Digest realm ="r", nonce=n,  rest)", 2,
         R"(WWW-Authenticate: Digest realm="", nonce="n", opaque="")"},
        {kChallenge, R"(Digest nonce=n, realm="r)", -1,
         R"(WWW-Authenticate: Digest realm="", nonce="n", opaque="")"},
        {kChallenge, "Digest =x", -1, R"(WWW-Authenticate: Digest realm="", nonce="", opaque="")"},
        {kCredentials, "Digest opaque=o response=d cnonce=c nc=1 qop=auth uri=/ username=u", 0,
         R"(Authorization: Digest username="u", realm="", uri="/", nonce="", qop=auth, nc=1, )"
         R"(cnonce="c", response="d", opaque="o")"},
        {kCredentials, "Digest nc=1, cnonce=c, realm=r, nonce=", 0,
         R"(Authorization: Digest username="", realm="r", uri="", nonce="", response="", )"
         R"(opaque="")"},
        {kChallenge, R"(basic realm="r")", -1, "none"},
        {"Proxy-Authenticate", R"(Basic realm="r")", -1, "none"},
        {nullptr, nullptr, -1, "none"},
    };
    KHttpAuthInfo info;  // shared, as each parse must forget the one before
    for (const auto& [name, value, result, written] : cases) {
        EXPECT_EQ(info.Parse(name, value), result) << written;
        EXPECT_EQ(Written(info), written);
    }
}

TEST(HttpAuthInfo, ChecksBasicCredentialsByEveryByte) {
    KHttpAuthInfo info;
    info.SetBasicAuthor("u", "p:q");
    KHttp request;
    EXPECT_EQ(request.GetHeaderAuth(&info), -1);
    EXPECT_EQ(request.SetHeaderAuth(KHttpAuthInfo()), -1);
    EXPECT_EQ(request.SetHeaderAuth(info), 0);
    info.Reset();
    // An info without credentials accepts nobody, not even an empty name with an empty password.
    EXPECT_FALSE(info.CheckAuthor("", ""));

    // The request has its own copy of the credentials in its header, so it still has what Reset()
    // took from the info.
    ASSERT_EQ(request.GetHeaderAuth(&info), 0);
    EXPECT_TRUE(info.CheckAuthor("u", "p:q"));
    EXPECT_FALSE(info.CheckAuthor("U", "p:q"));
    EXPECT_FALSE(info.CheckAuthor("u", "P:q"));
    EXPECT_FALSE(info.CheckAuthor("u", nullptr));

    ASSERT_EQ(info.Parse(kCredentials, "Basic dTpwAHg="), 0);  // "u:p", NUL, "x"
    // A comparison that stopped at the NUL would see "p" and accept it.
    EXPECT_FALSE(info.CheckAuthor("u", "p"));
}

TEST(HttpAuthInfo, AnswersTheExamplesOfTheRfcs) {
    // Where "auth" is among the offers it is picked, whatever its place in the list, so the first
    // three rows share one response.
    const struct {
        const char* offered;
        const char* password;
        const char* qop;
        const char* response;
    } cases[] = {
        {"auth", "Circle Of Life", "auth", "6629fae49393a05397450978507c4ef1"},
        {"auth,auth-int", "Circle Of Life", "auth", "6629fae49393a05397450978507c4ef1"},
        {"auth-int, auth", "Circle Of Life", "auth", "6629fae49393a05397450978507c4ef1"},
        {"", "CircleOfLife", "", "1949323746fe6a43ef61f9606e7febea"},
        {"auth-int", "CircleOfLife", "auth-int", "1949323746fe6a43ef61f9606e7febea"},
    };
    for (const auto& [offered, password, qop, response] : cases) {
        KHttpAuthInfo info;
        // With the nonce, nc and cnonce given, nothing is drawn at random and the response can be
        // compared with a fixed one.
        info.SetDigestAuthen("testrealm@host.com", offered, "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                             "");
        info.SetDigestAuthor("Mufasa", password, "GET", "/dir/index.html", "00000001", "0a4f113b");
        EXPECT_STREQ(info.m_strQop.c_str(), qop);
        EXPECT_STREQ(info.m_strResponse.c_str(), response) << offered;
        EXPECT_TRUE(info.m_strPassword.empty());
    }
}

TEST(HttpAuthInfo, ADigestExchangeCoversTheSecretAndTheMethod) {
    KHttpAuthInfo server;
    server.SetDigestAuthen("realm", "auth,auth-int", nullptr, nullptr);
    KHttp reply;
    reply.SetHeaderAuth(server);

    KHttpAuthInfo client;
    ASSERT_EQ(reply.GetHeaderAuth(&client), 0);
    for (int i = 0; i < 10; ++i) client.SetDigestAuthor("u", "p", "PUT", "/a", nullptr, nullptr);
    EXPECT_STREQ(client.m_strNc.c_str(), "00000010");
    EXPECT_EQ(client.m_strCnonce.length(), 32);
    KHttp request;
    request.SetRequestLine("PUT", "/a", "HTTP/1.1");
    request.SetHeaderAuth(client);

    ASSERT_EQ(request.GetHeaderAuth(&server), 0);
    EXPECT_TRUE(server.CheckAuthor("u", "p"));
    // A host can store this digest of name, realm and password in place of the password. The realm
    // must be the one of the challenge.
    EXPECT_TRUE(server.CheckAuthor("u", KHttpAuthInfo::GenerateHA1("u", "realm", "p")));
    EXPECT_FALSE(server.CheckAuthor("u", "q"));
    EXPECT_FALSE(server.CheckAuthor("v", "p"));

    // The credentials stay as they are and only the method changes. They were computed for PUT, so
    // the check for DELETE must fail.
    request.SetRequestLine("DELETE", nullptr, nullptr);
    ASSERT_EQ(request.GetHeaderAuth(&server), 0);
    EXPECT_FALSE(server.CheckAuthor("u", "p"));
}

TEST(HttpAuthInfo, AFieldWithALineEndIsRefusedAndSetsNoHeader) {
    using Fill = void (*)(KHttpAuthInfo&, const char*);
    // Each entry puts the bad text into one field of a challenge or an answer. An answer repeats
    // the realm of its challenge, so a bad realm is tried in both.
    const Fill fills[] = {
        [](KHttpAuthInfo& info, const char* bad) { info.SetBasicAuthen(bad); },
        [](KHttpAuthInfo& info, const char* bad) { info.SetDigestAuthen(bad, "auth", "n", "o"); },
        [](KHttpAuthInfo& info, const char* bad) { info.SetDigestAuthen("r", "auth", bad, "o"); },
        [](KHttpAuthInfo& info, const char* bad) { info.SetDigestAuthen("r", "auth", "n", bad); },
        [](KHttpAuthInfo& info, const char* bad) {
            info.SetDigestAuthen(bad, "auth", "n", "o");
            info.SetDigestAuthor("u", "p", "GET", "/", nullptr, nullptr);
        },
        [](KHttpAuthInfo& info, const char* bad) {
            info.SetDigestAuthor(bad, "p", "GET", "/", nullptr, nullptr);
        },
        [](KHttpAuthInfo& info, const char* bad) {
            info.SetDigestAuthor("u", "p", "GET", bad, nullptr, nullptr);
        },
        [](KHttpAuthInfo& info, const char* bad) {
            info.SetDigestAuthen("r", "auth", "n", "o");
            info.SetDigestAuthor("u", "p", "GET", "/", nullptr, bad);
        },
    };
    // A line end would end the header and let the rest pass as a header of its own, here
    // "Injected: 1". A lone CR is refused too.
    for (const char* bad : {"x\r\nInjected: 1", "x\nInjected: 1", "x\r"}) {
        for (std::size_t field = 0; field < std::size(fills); ++field) {
            SCOPED_TRACE(testing::Message() << "field " << field << ": " << bad);
            KHttpAuthInfo info;
            fills[field](info, bad);
            KStr name = "kept";
            KStr value = "kept";
            EXPECT_EQ(info.Output(&name, &value), -1);
            EXPECT_EQ(name, "kept");
            EXPECT_EQ(value, "kept");
            KHttp request;
            EXPECT_EQ(request.SetHeaderAuth(info), -1);
            // An untouched KHttp serves as the measure: the refused header has left no trace.
            EXPECT_EQ(request.OutputHeader(), KHttp().OutputHeader());
        }
    }
}

TEST(HttpAuthInfo, AQuoteInAFieldIsEscapedSoThatItParsesBackTheSame) {
    const struct {
        const char* user;
        const char* quoted;
    } cases[] = {
        {R"(a"b)", R"("a\"b")"}, {R"(DOMAIN\user)", R"("DOMAIN\user")"},
        {R"(x\)", R"("x\\")"},   {R"(q\"\\)", R"("q\\\"\\\\")"},
        {"", R"("")"},
    };
    for (const auto& [user, quoted] : cases) {
        SCOPED_TRACE(user);
        KHttpAuthInfo server;
        server.SetDigestAuthen(user, "auth", nullptr, nullptr);
        KHttp reply;
        ASSERT_EQ(reply.SetHeaderAuth(server), 0);
        EXPECT_THAT(reply.GetHeader(kChallenge),
                    testing::HasSubstr(std::string("realm=") + quoted));

        KHttpAuthInfo client;
        ASSERT_EQ(reply.GetHeaderAuth(&client), 0);
        EXPECT_EQ(client.m_strRealm, user);
        client.SetDigestAuthor(user, "p", "GET", "/", nullptr, nullptr);
        KHttp request;
        request.SetRequestLine("GET", "/", "HTTP/1.1");
        ASSERT_EQ(request.SetHeaderAuth(client), 0);
        EXPECT_THAT(request.GetHeader(kCredentials),
                    testing::HasSubstr(std::string("username=") + quoted));

        // The request goes through its text form here, so that the parser must undo the escaping.
        KHttp received;
        ASSERT_GT(received.ParseHeader(request.OutputHeader()), 0);
        ASSERT_EQ(received.GetHeaderAuth(&server), 0);
        EXPECT_EQ(server.m_strUsername, user);
        EXPECT_TRUE(server.CheckAuthor(user, "p"));
    }
}

TEST(HttpAuthInfo, AnOfferedQopOrAnNcThatIsNoTokenIsRefusedInTheAnswer) {
    // qop and nc are written without quotes, so a value that is no token could add fields of its
    // own. The offer x, username="admin" would give the answer a second user name.
    const struct {
        const char* challenge;
        const char* nc;
        const char* written;  // the part of the answer that follows the nonce, or "none"
    } cases[] = {
        {R"(Digest realm="r", nonce="n", qop="auth-int", opaque="o")", "1",
         ", qop=auth-int, nc=1, cnonce=\"c\", "},
        {R"(Digest realm="r", nonce="n", qop="x, username=\"admin\"", opaque="o")", "1", "none"},
        {R"(Digest realm="r", nonce="n", qop="x realm=y", opaque="o")", "1", "none"},
        {R"(Digest realm="r", nonce="n", qop="x=y", opaque="o")", "1", "none"},
        {R"(Digest realm="r", nonce="n", qop="auth", opaque="o")", "1, opaque=\"x\"", "none"},
        // Without a qop no nc is written, so none can be refused, be it the caller's or one that
        // the challenge named.
        {R"(Digest realm="r", nonce="n", opaque="o")", "1, opaque=\"x\"", ", response=\""},
        {R"(Digest realm="r", nonce="n", nc="1 x", opaque="o")", "", ", response=\""},
    };
    for (const auto& [challenge, nc, written] : cases) {
        SCOPED_TRACE(challenge);
        KHttp reply;
        const std::string header =
            std::string("HTTP/1.1 401 No\r\nWWW-Authenticate: ") + challenge + "\r\n\r\n";
        ASSERT_GT(reply.ParseHeader(header.c_str(), -1), 0);
        KHttpAuthInfo client;
        ASSERT_EQ(reply.GetHeaderAuth(&client), 0);
        client.SetDigestAuthor("u", "p", "GET", "/", nc, "c");
        KHttp request;
        if (std::string_view(written) == "none") {
            EXPECT_EQ(Written(client), "none");
            EXPECT_EQ(request.SetHeaderAuth(client), -1);
            EXPECT_EQ(request.OutputHeader(), KHttp().OutputHeader());
        } else {
            EXPECT_THAT(Written(client), testing::HasSubstr(std::string("nonce=\"n\"") + written));
        }
    }
}

TEST(HttpAuthInfo, DrawsADifferentNonceEveryTime) {
    KHttpAuthInfo info;
    std::set<std::string> drawn;
    for (int i = 0; i < 100; ++i) {
        // Neither the empty nonce nor the null opaque is used as given: both are drawn anew.
        info.SetDigestAuthen("r", nullptr, "", nullptr);
        ASSERT_EQ(info.m_strNonce.length(), 32);
        ASSERT_EQ(info.m_strNonce.countaccept("0123456789abcdef"), 32);
        drawn.insert(info.m_strNonce.c_str());
        drawn.insert(info.m_strOpaque.c_str());
    }
    // 100 rounds with a nonce and an opaque each give 200 values if none repeats.
    EXPECT_EQ(drawn.size(), 200U);

    // Passed as KStr, a null opaque is taken as empty and none is drawn.
    info.SetDigestAuthen(KStr("r"), KStr(), KStr(), KStr(nullptr));
    EXPECT_TRUE(info.m_strOpaque.empty());
}

}  // namespace
}  // namespace kmr::test

/*
 * Exercises KHttp by itself, without a session or socket: messages are filled by ParseHeader() or
 * the setters and then compared as written by OutputHeader() or through the getters. ParseHeader()
 * can take a header in pieces. It returns 0 while the end is still to come, -1 on a malformed
 * header, and otherwise how many bytes of the current piece belong to the header. A message keeps
 * its state between calls, so several tests depend on the order of their steps and on Reset().
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <kmr/KHttp.h>

namespace kmr::test {
namespace {

using namespace std::string_literals;

// Goes by the length, so NULs inside the body are kept.
std::string BodyOf(const KHttp& msg) {
    return std::string(msg.GetBody(), msg.GetBodyLen());
}

TEST(Http, ParsesHeadersAndWritesThemInOrder) {
    // Fields are written in order of their names in lower case: '_' (0x5F) comes before 'b'
    // (0x62), though it lies after 'Z' (0x5A). A repeated name keeps its first spelling and takes
    // the last value. Blanks around a value are dropped, while those inside or after a reason
    // stay.
    const struct {
        std::string text;
        bool request;
        std::string written;
    } cases[] = {
        {" GET \t/a?b  HTTP/1.1\r\n\r\n", true, "GET /a?b HTTP/1.1\r\n\r\n"},
        {"GET /index.html\r\n\r\n", true, "GET  /index.html\r\n\r\n"},
        {"HTTP/1.1 404x Not  Found \r\n\r\n", false, "HTTP/1.1 404 Not  Found \r\n\r\n"},
        {"HTTP/1.1 -99999999999 x\r\n\r\n", false, "HTTP/1.1 -2147483648 x\r\n\r\n"},
        {"HTTP/1.1 200 \r\n\r\n", false, "HTTP/1.1 200 \r\n\r\n"},
        {"HTTP/1.1 204\r\n\r\n", false, "HTTP/1.1 204 \r\n\r\n"},
        {"A b c\r\nContent-Length: 007\r\ncontent-length: 007\r\n\r\n", true,
         "A b c\r\nContent-Length: 007\r\n\r\n"},
        {"A b c\r\nHost: a\r\nhost:  b:1 \r\n\r\n", true, "A b c\r\nHost: b:1\r\n\r\n"},
        {"A b c\r\nZ:1\r\nb:\r\n:x\r\nC:3\r\n_:4\r\n\r\n", true,
         "A b c\r\n: x\r\n_: 4\r\nb: \r\nC: 3\r\nZ: 1\r\n\r\n"},
        // The bytes around the letters, and beyond ASCII, where no case applies.
        {"A b c\r\n\xDB:1\r\n[:2\r\n@:3\r\nz:4\r\nA:5\r\n\xC1:6\r\n`:7\r\n\r\n", true,
         "A b c\r\n@: 3\r\n[: 2\r\n`: 7\r\nA: 5\r\nz: 4\r\n\xC1: 6\r\n\xDB: 1\r\n\r\n"},
        // A name of 64 bytes, whose length the look-up by length shares with the empty name's.
        {"A b c\r\n" + std::string(64, 'N') + ":1\r\n:2\r\n" + std::string(64, 'n') + ":3\r\n\r\n",
         true, "A b c\r\n: 2\r\n" + std::string(64, 'N') + ": 3\r\n\r\n"},
        // The last name ends where the first piece of the fields' storage does.
        {"A b c\r\nX: " + std::string(506, 'v') + "\r\nA:\r\n\r\n", true,
         "A b c\r\nA: \r\nX: " + std::string(506, 'v') + "\r\n\r\n"},
    };
    for (const auto& [text, request, written] : cases) {
        // A cut at 0 gives the header in one piece.
        for (int cut = 0; cut < static_cast<int>(text.size()); ++cut) {
            SCOPED_TRACE(text + " cut at " + std::to_string(cut));
            KHttp msg;
            ASSERT_EQ(msg.ParseHeader(text.data(), cut), 0);
            // Text after the blank line must not be counted, even though it holds a blank line
            // too. "HTTP/1.1 204" with its line ends has 16 bytes, so after a cut at 10 the result
            // is 6.
            ASSERT_EQ(msg.ParseHeader(KStr((text.substr(cut) + "body\r\n\r\n").c_str())),
                      static_cast<int>(text.size()) - cut);
            ASSERT_EQ(msg.IsRequest(), request);
            ASSERT_EQ(msg.OutputHeader().c_str(), written);
        }
    }
}

TEST(Http, AMalformedHeaderFailsUntilReset) {
    // A bare CR or LF within a line is refused, because a reader that took LF as a line end would
    // see "Injected" as a field of its own. Two different Content-Length values fail, while the
    // equal pair in the test above is accepted.
    for (const char* text : {
             "\r\n\r\n",
             "\r\nGET / HTTP/1.1\r\n\r\n",
             "GET\r\n\r\n",
             "HTTP/1.1 \r\n\r\n",
             "GET / HTTP/1.1\r\nno colon\r\n\r\n",
             "GET / HTTP/1.1\nA: 1\r\n\r\n",
             "GET /\r HTTP/1.1\r\n\r\n",
             "GET / HTTP/1.1\r\nA: 1\nInjected: 2\r\n\r\n",
             "GET / HTTP/1.1\r\nA: 1\r\r\n\r\n",
             "POST / V\r\nContent-Length: 3abc\r\n\r\n",
             "POST / V\r\nContent-Length: -5\r\n\r\n",
             "POST / V\r\nContent-Length:\r\n\r\n",
             "POST / V\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
             "POST / V\r\nContent-Length : 5\r\n\r\n",
             "POST / V\r\nContent-Length\t: 5\r\n\r\n",
             "GET / V\r\n Host: a\r\n\r\n",
             "GET / V\r\nX Y: 1\r\n\r\n",
             "POST / V\r\nTransfer-Encoding: chunked\r\n\r\n",
             "POST / V\r\ntransfer-encoding: identity\r\nContent-Length: 3\r\n\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         }) {
        // Up to a NUL, or with the length given.
        for (const int length : {-1, static_cast<int>(std::strlen(text))}) {
            SCOPED_TRACE(std::string(text) + " of length " + std::to_string(length));
            KHttp msg;
            EXPECT_EQ(msg.ParseHeader(text, length), -1);
            // Even a well-formed header is refused now, since the failure stays with the message
            // until Reset().
            EXPECT_EQ(msg.ParseHeader("A b c\r\n\r\n", -1), -1);
            msg.Reset();
            EXPECT_EQ(msg.ParseHeader("A b c\r\n\r\n", -1), 9);
        }
    }
}

TEST(Http, APieceEndsAtNulAndASecondHeaderIsLaidOverTheFirst) {
    KHttp msg;
    // A null text is refused without putting the message in the failed state, as the next call
    // shows.
    EXPECT_EQ(msg.ParseHeader(nullptr, 1), -1);
    // The NUL ends the piece after "GET /a", so the line ends behind it are not seen and the next
    // piece continues the URL.
    EXPECT_EQ(msg.ParseHeader("GET /a\0\r\n\r\n", 11), 0);
    EXPECT_GT(msg.ParseHeader("b V\r\nA: 1\r\nB: 2\r\nContent-Length: 1\r\n\r\n", -1), 0);
    EXPECT_STREQ(msg.GetUrl(), "/ab");
    // The new first line replaces the old one, "b" changes the value of B but not its spelling,
    // and A stays. Content-Length may go from 1 to 2 here, because only values within one header
    // must agree.
    EXPECT_GT(msg.ParseHeader("H/1 200 OK\r\nb: 3\r\nContent-Length: 2\r\n\r\n", -1), 0);
    EXPECT_STREQ(msg.OutputHeader().c_str(),
                 "H/1 200 OK\r\nA: 1\r\nB: 3\r\nContent-Length: 2\r\n\r\n");
}

TEST(Http, HeadersAreFoundInAnyCaseAndNullTextsDoNoHarm) {
    KHttp msg;
    msg.SetRequestLine("GET", "/", "V");
    // A null part leaves what was set before, so the method stays "GET" and the version "V".
    msg.SetRequestLine(nullptr, "/b", nullptr);
    msg.SetHeader("Host", "a");
    msg.SetHeader("", "unnamed");
    msg.SetHeader("Empty", nullptr);
    EXPECT_EQ(msg.SetHeader(nullptr, "x"), -1);

    EXPECT_STREQ(msg.GetHeader("HOST"), "a");
    EXPECT_TRUE(msg.IsHeader("empty"));
    // One byte too few, one too many, and null. GetHeader() gives an empty text for all of them,
    // so only IsHeader() tells an absent field from an empty one.
    for (const char* absent : {"Hos", "Hosts", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(msg.IsHeader(absent));
        EXPECT_STREQ(msg.GetHeader(absent), "");
    }
    EXPECT_STREQ(msg.OutputHeader().c_str(), "GET /b V\r\n: unnamed\r\nEmpty: \r\nHost: a\r\n\r\n");
}

TEST(Http, OutputReplacesAStringAndNeverCutsToFitABuffer) {
    KHttp msg;
    msg.SetResponseLine("HTTP/1.1", 200, "OK");
    KStr text = "earlier";
    EXPECT_EQ(msg.OutputHeader(&text), 19);

    char buffer[20] = "untouched";
    // The text has 19 bytes and needs a 20th for the NUL. A buffer that is too small is left as it
    // was.
    EXPECT_EQ(msg.OutputHeader(buffer, 19), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(msg.OutputHeader(buffer, 20), 19);
    EXPECT_STREQ(buffer, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_STREQ(buffer, text.c_str());
}

TEST(Http, BodyOperationsKeepTheContentLengthWhileTheFlagSaysSo) {
    KHttp msg;
    const auto expectBody = [&msg](const std::string& body, const char* length) {
        EXPECT_EQ(BodyOf(msg), body);
        // A NUL follows the body without being counted in its length.
        EXPECT_EQ(msg.GetBody()[body.size()], '\0');
        EXPECT_STREQ(msg.GetHeader("Content-Length"), length);
    };
    msg.SetBody("abc", -1);
    msg.AppendBody("\0d", 2);
    expectBody("abc\0d"s, "5");
    // A length of 0 leaves the body alone; SetBodyLen(0) is what empties it.
    msg.SetBody("ignored", 0);
    EXPECT_EQ(msg.SetBodyLen(-1), -1);
    expectBody("abc\0d"s, "5");
    // Shrinking to 1 and growing to 3 must give zero bytes, not bring back the old "bc". Only the
    // last byte is then set, so the expected body is 'a', NUL, 'z'.
    msg.SetBodyLen(1);
    msg.SetBodyLen(3);
    msg.GetBodyBuf()[2] = 'z';
    expectBody("a\0z"s, "3");
    // From here the field is no longer kept up: it still says 3 for an empty body. Reset() brings
    // the upkeep back, as the last check shows.
    msg.SetFlag(2);
    msg.SetBodyLen(0);
    expectBody("", "3");
    msg.Reset();
    msg.AppendBody("x", -1);
    expectBody("x", "1");
}

TEST(Http, PointersSurviveOtherChangesAndMayServeAsArguments) {
    const std::string method(40, 'M');
    const std::string url(100, 'u');
    KHttp msg;
    msg.SetRequestLine(method.c_str(), url.c_str(), "V");
    msg.SetHeader("Kept", "short");
    const char* kept = msg.GetHeader("Kept");
    for (int i = 0; i < 200; ++i) msg.SetHeader(std::to_string(i).c_str(), kept);
    // Compares the addresses, not the texts: 200 further fields must not move a value that was
    // already stored.
    EXPECT_EQ(msg.GetHeader("Kept"), kept);
    // The new value lies inside the old one, so it must be read correctly while it is being
    // replaced.
    msg.SetHeader("Kept", kept + 1);
    EXPECT_STREQ(msg.GetHeader("Kept"), "hort");

    // Method and URL change places, and the version becomes the old URL. This works only if no
    // argument is overwritten before it has been read.
    msg.SetRequestLine(msg.GetUrl(), msg.GetMethod(), msg.GetUrl());
    EXPECT_EQ(msg.GetMethod() + "|"s + msg.GetUrl(), url + "|" + method);
    msg.SetResponseLine("V", 200, msg.GetVersion());
    EXPECT_EQ(msg.GetReason(), url);

    msg.SetBody(url.c_str(), -1);
    // The body is appended to itself, giving 200 bytes. Setting it from its own offset 50 up to
    // the NUL then leaves 150.
    msg.AppendBody(msg.GetBody(), msg.GetBodyLen());
    msg.SetBody(msg.GetBody() + 50, -1);
    EXPECT_EQ(BodyOf(msg), std::string(150, 'u'));
}

TEST(Http, ACopyIsIndependentAndCarriesAnIncompleteHeader) {
    KHttp original;
    original.SetBody("body", -1);
    // The header stops one byte short of its end, so the copy has to take over the parser's state
    // as well as the fields.
    original.ParseHeader("GET / V\r\n\r", -1);
    KHttp copy;
    copy.SetHeader("Earlier", "1");
    // Replaces everything the copy held, so "Earlier" is missing from the output below. Cloning a
    // message onto itself changes nothing.
    copy.Clone(original);
    copy.Clone(copy);
    original.Reset();

    EXPECT_EQ(copy.ParseHeader("\nxyz", -1), 1);
    EXPECT_EQ(copy.OutputHeader().c_str() + BodyOf(copy),
              "GET / V\r\nContent-Length: 4\r\n\r\nbody");
    // A message after Reset() is written like a response with an empty version, code 0 and an
    // empty reason.
    EXPECT_EQ(original.OutputHeader().c_str() + BodyOf(original), " 0 \r\n\r\n");
}

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    }
};

std::string SwapCase(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(byte) ? std::toupper(byte) : std::tolower(byte));
    }
    return text;
}

TEST(Http, ManyFieldsAreFoundAndWrittenInOrderAfterResetAndInACopy) {
    // One message takes them all, so that each header follows a shorter or a longer one.
    KHttp msg;
    for (const int count : {3, 40, 9, 300, 17}) {
        SCOPED_TRACE(count);
        std::string header = "GET / V\r\n";
        std::map<std::string, std::string, CaseLess> fields;
        for (int i = 0; i < count; ++i) {
            // Every fifth line repeats the name two lines before in capitals, with a longer value.
            const bool repeated = i % 5 == 4;
            const int number = (repeated ? i - 2 : i) * 7919 % 1000;
            const std::string name =
                (repeated ? "FIELD-" : "Field-") + std::to_string(number) + "!";
            const std::string value = std::string(repeated ? 40 : 1, 'v') + std::to_string(i);
            header.append(name).append(": ").append(value).append("\r\n");
            // For a name already present, emplace() keeps the first spelling and returns that
            // entry, whose value is then replaced, just as the message is expected to do.
            fields.emplace(name, value).first->second = value;
        }
        header += "\r\n";
        std::string written = "GET / V\r\n";
        for (const auto& [name, value] : fields) {
            written.append(name).append(": ").append(value).append("\r\n");
        }
        written += "\r\n";

        // The second round parses the same header into a message that has already held it, so
        // leftovers from before Reset() would show.
        for (int round = 0; round < 2; ++round) {
            msg.Reset();
            ASSERT_EQ(msg.ParseHeader(header.data(), -1), static_cast<int>(header.size()));
        }
        const KHttp copy(msg);
        for (const KHttp* message : {&std::as_const(msg), &copy}) {
            EXPECT_EQ(message->OutputHeader().c_str(), written);
            for (const auto& [name, value] : fields) {
                EXPECT_EQ(message->GetHeader(SwapCase(name).c_str()), value);
            }
            // The numbers stay below 1000, so this name never occurs.
            EXPECT_FALSE(message->IsHeader("Field-1000!"));
        }
    }
}

TEST(Http, AValueMayGrowAndShrinkWithoutLimit) {
    KHttp msg;
    msg.SetHeader("Before", "1");
    std::string value;
    for (int i = 0; i < 3000; i += 7) {
        // Long and short values alternate, beginning with 3000, 7, 2986 and 21 bytes, so the field
        // keeps growing and shrinking.
        value.assign(i % 2 ? i : 3000 - i, static_cast<char>('a' + i % 26));
        msg.SetHeader(i % 2 ? "grown" : "GROWN", value.c_str());
        ASSERT_EQ(msg.GetHeader("Grown"), value);
    }
    // The first pass, with `i` at 0, stores the name as "GROWN", and the later "grown" changes
    // only the value.
    EXPECT_EQ(msg.OutputHeader().c_str(), " 0 \r\nBefore: 1\r\nGROWN: " + value + "\r\n\r\n");
}

TEST(Http, NamesMimeTypesAndReasons) {
    EXPECT_STREQ(KHttp::GetFileMimeType("a.png/index.HTML"), "text/html");
    EXPECT_STREQ(KHttp::GetFileMimeType("png"), "image/png");
    // Only what follows the last dot counts, so "a.txt.gz" is not taken for text. A name without a
    // dot, such as "png" above, counts as the extension itself.
    for (const char* name : {"a.txt.gz", "file.", "", static_cast<const char*>(nullptr)}) {
        EXPECT_STREQ(KHttp::GetFileMimeType(name), "application/octet-stream");
    }
    EXPECT_STREQ(KHttp::GetStatusStr(300), "Multiple Choises");
    EXPECT_STREQ(KHttp::GetStatusStr(418), "unknown");
}

}  // namespace
}  // namespace kmr::test

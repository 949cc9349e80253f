/*
 * Checks the messages that ESBProtoHelper builds by comparing their whole header text, then what
 * becomes of a built message after it is copied and released, and last how ESBParser judges and
 * passes on a parsed message. Parse and RequestText supply the input as plain HTTP text. The
 * sequence counter m_atmSeq is shared by the process, so a test that sets it puts it back.
 */
#include <gmock/gmock.h>

#include <climits>
#include <string>
#include <vector>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// ASSERT_* cannot be used in a function that returns a value, so a failed parse is only recorded
// and the caller goes on with what was read.
KRef<KHttp> Parse(const std::string& text) {
    KRef<KHttp> http = new KHttp;
    EXPECT_GT(http->ParseHeader(text.c_str(), -1), 0);
    return http;
}

TEST(Protocol, BuildsMessagesWhoseTextsCannotAddHeaders) {
    // The next request takes the number after this one, so INT_MAX makes CSeq wrap to -2147483648.
    ESBProtoHelper::m_atmSeq.Set(INT_MAX);
    KRef<KHttp> http;
    ESBProtoHelper::CreateRequestHttp(http, "Go\n", "a\r\nX: 1", nullptr);
    // Each CR or LF in an argument becomes one space: "a\r\nX: 1" turns into "a  X: 1" and stays
    // within To. A null dispatch still yields an empty Dispatch header.
    EXPECT_STREQ(http->OutputHeader().c_str(),
                 "POST Go  HTTP/1.1\r\nAction: Request\r\nCmd: Go \r\nCSeq: -2147483648\r\n"
                 "Dispatch: \r\nTo: a  X: 1\r\n\r\n");
    ESBProtoHelper::m_atmSeq.Set(0);

    // `out` is all that holds the request.
    http = Parse(RequestText("Go"));
    ESBProtoHelper::CreateResponseHttp(http, http.get(), -3, "bad\r\nX: 1");
    EXPECT_STREQ(http->OutputHeader().c_str(),
                 "HTTP/1.1 200 OK\r\nAction: Request\r\nCmd: Go\r\nCSeq: 7\r\nDispatch: d\r\n"
                 "ErrMsg: bad  X: 1\r\nErrNo: -3\r\nFrom: f\r\nTo: \r\n\r\n");
    // The source is now the response built above. The ACK takes over its routing fields but drops
    // ErrMsg and ErrNo.
    ESBProtoHelper::CreateAckHttp(http, http.get());
    EXPECT_STREQ(http->OutputHeader().c_str(),
                 "ACK Go HTTP/1.1\r\nAction: Request\r\nCmd: Go\r\nCSeq: 7\r\nDispatch: d\r\n"
                 "From: f\r\nTo: \r\n\r\n");
}

TEST(Protocol, AReplyRepeatsTheFieldsOfItsRequestHoweverManyItHas) {
    for (const int extra : {0, 40}) {
        std::string text = "POST Go HTTP/1.1\r\n";
        for (int i = 0; i < extra; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
        text += "action: Request\r\nCMD: Go\r\nCSeq: 7\r\nDISPATCH: d\r\nfrom: f\r\nTo: t\r\n\r\n";
        KRef<KHttp> reply;
        // The parsed request dies at the end of this statement, so the reply must hold its own
        // copy of the fields by the time its header is printed.
        ESBProtoHelper::CreateResponseHttp(reply, Parse(text).get(), 0, "OK");
        EXPECT_STREQ(reply->OutputHeader().c_str(),
                     "HTTP/1.1 200 OK\r\nAction: Request\r\nCmd: Go\r\nCSeq: 7\r\nDispatch: d\r\n"
                     "ErrMsg: OK\r\nErrNo: 0\r\nFrom: f\r\nTo: t\r\n\r\n")
            << extra << " other fields";
    }
}

TEST(Protocol, WhatIsCopiedOrAssignedFromABuiltMessageIsTheHostsOwn) {
    using Build = void (*)(KRef<KHttp> & out);
    const Build builders[] = {
        [](KRef<KHttp>& out) { ESBProtoHelper::CreateRequestHttp(out, "Go", "t", "d"); },
        [](KRef<KHttp>& out) {
            ESBProtoHelper::CreateResponseHttp(out, Parse(RequestText("Go")).get(), 0, "OK");
        },
        [](KRef<KHttp>& out) {
            ESBProtoHelper::CreateAckHttp(out, Parse(RequestText("Go")).get());
        },
    };
    for (const Build build : builders) {
        KRef<KHttp> built;
        build(built);
        // A mark that shows up below if a message is handed out again without being reset.
        built->SetBodyLen(1 << 20);
        KRef<KHttp> copied = new KHttp(*built);
        const KHttp* const copy = copied.get();
        KRef<Counted<KHttp>> assigned = new Counted<KHttp>;
        static_cast<KHttp&>(*assigned) = *built;
        KRef<Counted<KHttp>> cloned = new Counted<KHttp>;
        cloned->Clone(*built);
        // Returned first, the built message would be handed out after any that joined its pool.
        built = nullptr;
        copied = assigned = cloned = nullptr;
        EXPECT_EQ(Counted<KHttp>::alive, 0) << "the last release deletes them";

        // Four are held at once because up to four objects could have entered the pool: the built
        // one and its three copies. Taking fewer could miss a stray one.
        std::vector<KRef<KHttp>> next(4);
        for (KRef<KHttp>& http : next) {
            ESBProtoHelper::CreateRequestHttp(http, "Next", "t", "d");
            EXPECT_NE(http.get(), copy);
            EXPECT_FALSE(dynamic_cast<Counted<KHttp>*>(http.get()));
            EXPECT_EQ(http->GetBodyLen(), 0);
        }
    }
}

TEST(Protocol, TheParserPassesOnWhatHasAllItsHeaders) {
    // More fields than are scanned, which are looked up by their hashes.
    std::string many;
    for (int i = 0; i < 20; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    many += "cmd: Work\r\nCSeq:\r\nAction:\r\nFrom:";
    // A header must be present but may be empty. The log names the first one missing in the order
    // Cmd, CSeq, Action, From, Dispatch, so a message with just Cmd and Dispatch is reported for
    // CSeq.
    const struct {
        const char* headers;
        KMSG_RESULT result;
        const char* logged;
    } cases[] = {
        {"cmd: Work\r\nCSEQ: 1\r\nAction:\r\nFrom: f\r\nDispatch: d", KMSG_RESULT_OK,
         "[Client] TraderId[peer] From[f] To[] CSeq[1] Cmd[Work] Action[] Dispatch[d]"},
        {"Cmd:\r\nCSeq:\r\nAction:\r\nFrom:\r\nDispatch:", KMSG_RESULT_OK,
         "Msg not found handle, class[KMsg], msgName[KMsg]"},
        {"Cmd: EsbParser\r\nCSeq:\r\nAction:\r\nFrom:\r\nDispatch:", KMSG_RESULT_BAD_FORMAT, ""},
        {"To: t", KMSG_RESULT_BAD_FORMAT, "[协议] 格式错误，缺少 head[Cmd]"},
        {"Cmd: Work\r\nDispatch:", KMSG_RESULT_BAD_FORMAT, "head[CSeq]"},
        {"Cmd: Work\r\nCSeq:", KMSG_RESULT_BAD_FORMAT, "head[Action]"},
        {"Cmd: Work\r\nCSeq:\r\nAction:", KMSG_RESULT_BAD_FORMAT, "head[From]"},
        {"Cmd: Work\r\nCSeq:\r\nAction:\r\nFrom:", KMSG_RESULT_BAD_FORMAT, "head[Dispatch]"},
        {many.c_str(), KMSG_RESULT_BAD_FORMAT, "head[Dispatch]"},
    };
    Notes notes;
    BoundBus bus;
    bus.AddHandler(new ESBParser);
    bus.AddProbe(notes);
    for (const auto& [headers, result, logged] : cases) {
        const LogCapture log(KLOG_DEBUG);
        const KRef<KMsg> msg = NewMsg("EsbParser");
        msg->m_strTraderId = "peer";
        msg->m_reqHttp = Parse(RequestText("Ignored"));
        // With both members set, the parser goes by the response.
        msg->m_rspHttp = Parse(std::string("HTTP/1.1 200 OK\r\n") + headers + "\r\n\r\n");
        msg->Request(true);
        EXPECT_EQ(msg->GetResult(), result) << headers;
        EXPECT_THAT(log.Text(), HasSubstr(Gbk(logged)));
    }
    // Just the first case both passes the check and names Work, so the probe hears once.
    EXPECT_THAT(notes.Entries(), ElementsAre("p:work peer"));

    // Neither a request nor a response is set here.
    const KRef<KMsg> empty = NewMsg("EsbParser");
    empty->Request(true);
    EXPECT_EQ(empty->GetResult(), KMSG_RESULT_BAD_FORMAT);
}

}  // namespace
}  // namespace kmr::test

/*
 * Checks the message on its own: what Reset clears and keeps, how deadlines count down, and how
 * SimpleCall moves arguments in and a response out. SimpleCall reuses messages from a pool, so
 * several tests dirty a message in a handler and then look for traces of it in the next call. The
 * bus is never run here, so a synchronous call is handled inside the call itself.
 */
#include <gmock/gmock.h>

#include <vector>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Msg, ResetStartsANewUseAndKeepsThePayload) {
    // The three numbers are the type, the source and the destination. Reset keeps the type and the
    // wrapped message but sets both ids to 0.
    KMsgWrap msg(NewMsg("inner"), 5, 6, 7);
    const unsigned seq = msg.MsgSeq();
    msg.SetMsgName("Work");
    msg.SetResult(KMSG_RESULT_OK);
    EXPECT_EQ(msg.Trace(),
              "class[KMsg], msgName[Work], type[5], src[6], dst[7], m_actType[500800], m_nMsgSeq[" +
                  std::to_string(seq) + "], m_nResult[1], ");

    msg.m_reqHttp = msg.m_rspHttp = new KHttp;
    msg.m_reqJson = 1;
    msg.SetFlag(1);
    msg.SetTimeout(1);
    msg.Reset();
    // The name falls back to that of the class, and the message takes the next sequence number.
    // The exact seq + 1 holds only because no other message is created in between.
    EXPECT_EQ(msg.Trace(),
              "class[KMsg], msgName[KMsg], type[5], src[0], dst[0], m_actType[500800], m_nMsgSeq[" +
                  std::to_string(seq + 1) + "], m_nResult[0], ");
    EXPECT_FALSE(msg.m_reqHttp || msg.m_rspHttp || msg.m_nFlag);
    EXPECT_EQ(msg.m_nTimeout, 20000u);
    EXPECT_EQ(msg.m_reqJson.asInt(), 1);
    EXPECT_STREQ(msg.GetMsg()->GetMsgName(), "inner");

    msg.SetMsgName(std::string(9000, 'x').c_str());
    // The trace is cut at 8191 characters, so a name of 9000 cannot appear in full.
    EXPECT_EQ(std::string(msg.Trace()).size(), 8191u);
}

TEST(Msg, CountsDownToADeadlineThatWraps) {
    KMsg msg;
    msg.SetStartupTime(0xFFFFFFF0);
    msg.SetTimeout(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
    EXPECT_EQ(msg.GetTimeout(), 0x10);

    msg.SetStartupTime(KTime::GetTick() - 100000);
    msg.SetTimeout(100000);
    // Started 100000 ms ago with a limit of 100000, the message is due now, and the rest is 0 and
    // not a wrapped huge number. With 200000, at most 100000 are left; the lower bound allows for
    // a slow run.
    EXPECT_EQ(msg.CheckTimeout(), 0u);
    msg.SetTimeout(200000);
    EXPECT_THAT(msg.CheckTimeout(), testing::AllOf(testing::Gt(50000u), testing::Le(100000u)));
}

TEST(Msg, GoesNowhereOnceItsBusIsGone) {
    { const BoundBus bus; }
    const LogCapture log;
    // The bus lived only inside the braces above and cleared the process-wide pointer as it went,
    // so both ways of sending fail and log.
    EXPECT_EQ(NewMsg("Work")->Request(true), -1);
    EXPECT_EQ(KMsg::Send("peer", "x", 1), -1);
    EXPECT_THAT(log.Text(), HasSubstr("[KMsg:"));
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("[ERR] KMsg::PushMsg() [MsgBus] 不存在\r\n")));
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("[ERR] KMsg::Send() [MsgBus] 不存在\r\n")));
}

TEST(Msg, SimpleCallCarriesItsArgumentsAndNothingOfAnEarlierCall) {
    Notes notes;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes);
    // Only supplies six distinct addresses to compare; its content is never read.
    char word[6];

    probe->onWork = [&](KMsg* msg) {
        EXPECT_THAT(msg->m_pParam,
                    ElementsAre(word, word + 1, word + 2, word + 3, word + 4, word + 5));
        // From here on the handler leaves something in nearly each part of the message, which goes
        // back to the pool when the call ends. The second handler checks that none of it is left.
        msg->m_reqJson = "stale";
        // Null, yet not as new.
        msg->m_rspJson = Json::Value();
        msg->m_rspJson.setComment(std::string("// stale"), Json::commentAfter);
        msg->m_rspJson.setOffsetStart(5);
        msg->m_strTraderId = msg->m_strExtra = msg->Trace();
        msg->SetType(9);
    };
    EXPECT_EQ(KMsg::SimpleCall("Work", word, word + 1, word + 2, word + 3, word + 4, word + 5), 0);

    Json::Value response = "untouched";
    probe->onWork = [](KMsg* msg) {
        EXPECT_THAT(msg->m_pParam, testing::Each(nullptr));
        EXPECT_FALSE(msg->m_rspJson.hasComment(Json::commentAfter));
        EXPECT_EQ(msg->m_rspJson.getOffsetStart(), 0);
        EXPECT_TRUE(msg->m_strTrace.empty());
        EXPECT_EQ(msg->GetType(), 0);
        if (msg->GetSrcID() == 3) msg->m_rspJson = msg->m_reqJson.asInt() * 2;
    };
    EXPECT_EQ(KMsg::SimpleCall("Work", 21, response), 0);
    // The handler set no response in this call, because the source was 0. The caller's "untouched"
    // is still overwritten, with null.
    EXPECT_TRUE(response.isNull());
    EXPECT_EQ(KMsg::SimpleCall("Work", 21, response, 3), 0);
    EXPECT_EQ(response.asInt(), 42);

    // False as the first argument queues the message. As the bus does not run, it stays there, and
    // the journal keeps its three entries.
    EXPECT_EQ(KMsg::SimpleCall(false, "Work", 21), 0);
    EXPECT_EQ(bus.QueueSize(), 1);
    EXPECT_THAT(notes.Entries(), ElementsAre("p:work", "p:work", "p:work"));
}

TEST(Msg, APooledMessageLendsNoPoolAndReturnsEmpty) {
    Notes notes;
    BoundBus bus;
    const KRef<Probe> probe = bus.AddProbe(notes);
    std::vector<KRef<KMsg>> held;
    probe->onWork = [&](KMsg* msg) {
        EXPECT_FALSE(dynamic_cast<Counted<KMsg>*>(msg)) << "a host's message came out of the pool";
        if (!held.empty()) return;
        held.emplace_back(new KMsg(*msg));
        const KRef<Counted<KMsg>> assigned = new Counted<KMsg>;
        // Assigns only the KMsg part. Whatever ties the source to the pool must not come along, or
        // the copy would be handed back to the pool at its last release and never be deleted.
        static_cast<KMsg&>(*assigned) = *msg;
        held.emplace_back(assigned);
        // Left in the message on purpose: the count of 0 after the call shows that it was released
        // on return to the pool and not at the next use.
        msg->m_rspHttp = new Counted<KHttp>;
    };
    Json::Value response;
    EXPECT_EQ(KMsg::SimpleCall("Work", 1, response), 0);
    EXPECT_EQ(Counted<KHttp>::alive, 0) << "a message lets go of what it holds as it returns";
    // Released last, a copy that had joined the pool would come out of it first.
    held.clear();
    EXPECT_EQ(Counted<KMsg>::alive, 0) << "the last release deletes a copy";
    EXPECT_EQ(KMsg::SimpleCall("Work", 1, response), 0);
    EXPECT_EQ(notes.Size(), 2u);
}

}  // namespace
}  // namespace kmr::test

/*
 * Holds the tools that the bus tests share: a handler that records what reaches it, builders for
 * messages, configuration and request texts, and helpers for replies, log texts and file paths. A
 * test adds a Probe to a BoundBus, sets its callbacks, runs the bus and compares the notes. The
 * notes are in order of arrival, which is what such a test checks.
 */
#include "ESB/Bus.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace kmr::test {

KMR_DEFINE_HANDLER(Probe) {
    map.Request("Work", &Probe::OnWork, &Probe::OnAck, &Probe::OnLate);
    map.Request("Plain", &Probe::OnWork);
    map.Request("ESBQuit", &Probe::OnQuit);
    map.Response("Work", &Probe::OnReply, &Probe::OnLate);
}

void Probe::OnWork(KMsg* msg) {
    // Noted before the callback runs, so that whatever the callback sets off is noted after its
    // cause.
    Note("work", *msg);
    if (onWork) onWork(msg);
}

void Probe::OnQuit(KMsg* msg) {
    Note("quit", *msg);
    if (onQuit) onQuit(msg);
}

void Probe::Note(const std::string& event, const KMsg& msg) {
    const KStr& detail = msg.m_strExtra.empty() ? msg.m_strTraderId : msg.m_strExtra;
    m_notes.Add(m_tag + ":" + event + (detail.empty() ? "" : " ") + detail.c_str());
}

KRef<Probe> BoundBus::AddProbe(Notes& notes, const std::string& tag, int workers) {
    KRef<Probe> probe = new Probe(notes, tag);
    EXPECT_EQ(probe->SetThreadNum(workers), 0);
    EXPECT_EQ(AddHandler(probe), 0);
    return probe;
}

KRef<KMsg> NewMsg(const char* name, const char* extra) {
    KRef<KMsg> msg = new KMsg;
    msg->SetMsgName(name);
    msg->m_strExtra = extra;
    return msg;
}

std::string ConfigText(const std::string& port) {
    return "<ESB><GeneralConfig><port>" + port + "</port></GeneralConfig></ESB>";
}

std::string RequestText(const std::string& cmd) {
    return "POST " + cmd + " HTTP/1.1\r\nAction: Request\r\nCmd: " + cmd +
           "\r\nCSeq: 7\r\nDispatch: d\r\nFrom: f\r\n\r\n";
}

// Needs a message that carries a request in m_reqHttp; the response is built from it and goes to
// the message's trader id.
void Answer(KMsg* msg) {
    KRef<KHttp> response;
    ESBProtoHelper::CreateResponseHttp(response, msg->m_reqHttp.get(), 0, "OK");
    KMsg::Send(msg->m_strTraderId.c_str(), response.get());
}

std::string Gbk(std::string_view utf8) {
    const int len = static_cast<int>(utf8.size());
    std::string gbk(utf8);
    const KCharsetConv converter(KCHARSET_UTF8, KCHARSET_GBK);
    // The input's size is room enough, since GBK takes no more bytes than UTF-8: a Chinese
    // character shrinks from 3 to 2. The text is then cut to the converted length.
    if (len > 0) gbk.resize(converter.Conv(utf8.data(), len, gbk.data(), len));
    return gbk;
}

std::string BesideProgram(const std::string& name) {
    // The program may have been started by a relative path, which has no useful parent until it is
    // made absolute.
    const std::filesystem::path program = testing::internal::GetArgvs().front();
    return (std::filesystem::absolute(program).parent_path() / name).string();
}

}  // namespace kmr::test

#include <iterator>
#include <string_view>

#include <kmr/ESBProtocol.h>

#include "ESB/GbkLog.h"
#include "ESB/Protocol.h"
#include "base/Text.h"
#include "http/KHttpAccess.h"

namespace kmr {
namespace {

using namespace esb;

constexpr LogSource kLog{"ESB\\ESBParser"};

/// The fields that every message needs, the command first.
constexpr std::string_view kRequired[] = {kCmd, kCSeq, kAction, kFrom, kDispatch};

/// The command of a well-formed message, or null after logging what it lacks.
const char* CommandOf(const KHttp& http) {
    std::string_view values[std::size(kRequired)];
    KHttpAccess::Headers(http, kRequired, std::size(kRequired), values);
    for (std::size_t i = 0; i < std::size(kRequired); ++i) {
        if (values[i].data()) continue;
        KMR_LOG_GBK(kLog, KLOG_ERR, "[协议] 格式错误，缺少 head[%s]", kRequired[i].data());
        return nullptr;
    }
    // The parser would push this command to itself until the stack overflows.
    return values[0] != kParserMsg ? values[0].data() : nullptr;
}

}  // namespace

KMR_DEFINE_HANDLER(ESBParser) {
    map.source = kLog.path;
    map.Request(kParserMsg, &ESBParser::OnRequestParser);
}

void ESBParser::OnRequestParser(KMsg* msg) {
    const KHttp* http = (msg->m_rspHttp ? msg->m_rspHttp : msg->m_reqHttp).get();
    const char* command = http ? CommandOf(*http) : nullptr;
    if (!command) return msg->SetResult(KMSG_RESULT_BAD_FORMAT);

    msg->SetResult(KMSG_RESULT_OK);
    KMR_LOG(kLog, KLOG_DEBUG, "[Client] TraderId[%s] %s[%s] %s[%s] %s[%s] %s[%s] %s[%s] %s[%s]",
            View(msg->m_strTraderId).data(), kFrom, http->GetHeader(kFrom), kTo,
            http->GetHeader(kTo), kCSeq, http->GetHeader(kCSeq), kCmd, command, kAction,
            http->GetHeader(kAction), kDispatch, http->GetHeader(kDispatch));
    msg->SetMsgName(command);
    msg->Request(true);
}

}  // namespace kmr

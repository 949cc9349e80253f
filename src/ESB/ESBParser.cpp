#include <kmr/ESBProtocol.h>

#include "ESB/GbkLog.h"
#include "ESB/Protocol.h"
#include "base/Text.h"
#include "http/KHttpAccess.h"

namespace kmr {
namespace {

using namespace esb;

constexpr LogSource kLog{"ESB\\ESBParser"};

/// The value of the field, or null after logging that it is missing.
const char* Required(const KHttp& http, std::string_view name) {
    const char* value = KHttpAccess::FindHeader(http, name);
    if (!value) KMR_LOG_GBK(kLog, KLOG_ERR, "[协议] 格式错误，缺少 head[%s]", name.data());
    return value;
}

/// The command of a well-formed message, or null.
const char* CommandOf(const KHttp& http) {
    const char* command = Required(http, kCmd);
    if (!command) return nullptr;
    for (const std::string_view name : {kCSeq, kAction, kFrom, kDispatch}) {
        if (!Required(http, name)) return nullptr;
    }
    // The parser would push this command to itself until the stack overflows.
    return View(command) != kParserMsg ? command : nullptr;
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

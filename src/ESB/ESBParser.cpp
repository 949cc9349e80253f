#include <kmr/ESBProtocol.h>

#include "ESB/GbkLog.h"
#include "ESB/Protocol.h"
#include "base/Text.h"
#include "http/KHttpAccess.h"

namespace kmr {
namespace {

using namespace esb;

constexpr LogSource kLog{"ESB\\ESBParser"};

bool IsWellFormed(const KHttp& http) {
    for (const std::string_view name : {kCmd, kCSeq, kAction, kFrom, kDispatch}) {
        if (!KHttpAccess::HasHeader(http, name)) {
            KMR_LOG_GBK(kLog, KLOG_ERR, "[协议] 格式错误，缺少 head[%s]", name.data());
            return false;
        }
    }
    // The parser would push this command to itself until the stack overflows.
    return KHttpAccess::Header(http, kCmd) != kParserMsg;
}

}  // namespace

KMR_DEFINE_HANDLER(ESBParser) {
    map.source = kLog.path;
    map.Request(kParserMsg, &ESBParser::OnRequestParser);
}

void ESBParser::OnRequestParser(KMsg* msg) {
    const KHttp* http = (msg->m_rspHttp ? msg->m_rspHttp : msg->m_reqHttp).get();
    if (!http || !IsWellFormed(*http)) return msg->SetResult(KMSG_RESULT_BAD_FORMAT);

    msg->SetResult(KMSG_RESULT_OK);
    KMR_LOG(kLog, KLOG_DEBUG, "[Client] TraderId[%s] %s[%s] %s[%s] %s[%s] %s[%s] %s[%s] %s[%s]",
            View(msg->m_strTraderId).data(), kFrom, http->GetHeader(kFrom), kTo,
            http->GetHeader(kTo), kCSeq, http->GetHeader(kCSeq), kCmd, http->GetHeader(kCmd),
            kAction, http->GetHeader(kAction), kDispatch, http->GetHeader(kDispatch));
    msg->SetMsgName(http->GetHeader(kCmd));
    msg->Request(true);
}

}  // namespace kmr

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include <kmr/ESBProtocol.h>

#include "ESB/MsgPool.h"
#include "ESB/Protocol.h"
#include "base/Text.h"
#include "http/KHttpAccess.h"

namespace kmr {
namespace {

using namespace esb;

constexpr char kVersion[] = "HTTP/1.1";
constexpr int kStatusOk = 200;
constexpr int kNumberSize = 32;

/// A text that cannot end its line and so add headers of its own.
std::string OneLine(const char* text) {
    std::string line(View(text));
    const auto endsLine = [](char c) { return c == '\r' || c == '\n'; };
    std::replace_if(line.begin(), line.end(), endsLine, ' ');
    return line;
}

void SetNumber(KHttp& msg, const char* name, int value) {
    char text[kNumberSize];
    msg.SetHeader(name, KStr::itoa(value, text));
}

/// The fields that a reply or an acknowledgement takes over from its request, empty where the
/// request has none. In the order of the header's output, which then takes few moves to sort.
constexpr std::string_view kRepeated[] = {kAction, kCmd, kCSeq, kDispatch, kFrom, kTo};

/// A message from the pool has no fields, and these names differ, so none is looked for.
KRef<KHttp> NewReplyTo(const KHttp& request) {
    std::string_view values[std::size(kRepeated)];
    KHttpAccess::Headers(request, kRepeated, std::size(kRepeated), values);
    KRef<KHttp> reply = AllocHttp();
    for (std::size_t i = 0; i < std::size(kRepeated); ++i) {
        KHttpAccess::AddHeader(*reply, kRepeated[i], values[i]);
    }
    return reply;
}

}  // namespace

// Each builder assigns `out` last, since it may be what keeps an argument alive.

int ESBProtoHelper::CreateRequestHttp(KRef<KHttp>& out, const char* cmd, const char* to,
                                      const char* dispatch) {
    const std::string command = OneLine(cmd);
    KRef<KHttp> request = AllocHttp();
    request->SetRequestLine("POST", command.c_str(), kVersion);
    request->SetHeader(kTo, OneLine(to).c_str());
    request->SetHeader(kCmd, command.c_str());
    request->SetHeader(kDispatch, OneLine(dispatch).c_str());
    request->SetHeader(kAction, "Request");
    SetNumber(*request, kCSeq, m_atmSeq.Inc());
    out = std::move(request);
    return 0;
}

int ESBProtoHelper::CreateResponseHttp(KRef<KHttp>& out, KHttp* request, int errNo,
                                       const char* errMsg) {
    KRef<KHttp> response = NewReplyTo(*request);
    response->SetResponseLine(kVersion, kStatusOk, "OK");
    char number[kNumberSize];
    KHttpAccess::AddHeader(*response, kErrNo, KStr::itoa(errNo, number));
    KHttpAccess::AddHeader(*response, kErrMsg, OneLine(errMsg));
    out = std::move(response);
    return 0;
}

int ESBProtoHelper::CreateAckHttp(KRef<KHttp>& out, KHttp* request) {
    KRef<KHttp> ack = NewReplyTo(*request);
    ack->SetRequestLine("ACK", request->GetHeader(kCmd), kVersion);
    out = std::move(ack);
    return 0;
}

}  // namespace kmr

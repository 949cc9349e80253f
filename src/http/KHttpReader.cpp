#include "http/KHttpReader.h"

#include <algorithm>
#include <utility>

#include "base/Text.h"

namespace kmr {
namespace {

constexpr std::size_t kHeaderLimit = kMaxHeaderSize;
constexpr char kParseError[] = "HTTP/1.1 599 Msg Parse Error\r\nVia: libkmr\r\n\r\n";
constexpr int kParseErrorStatus = 599;
constexpr std::string_view kParseErrorVia = "libkmr";

/// The flag that leaves "Content-Length" as it arrived.
constexpr int kAsReceived = 0;

/// Older clients do not know the interim reply, and must not get it.
constexpr std::string_view kContinuingVersion = "HTTP/1.1";
constexpr std::string_view kContinueExpectation = "100-continue";

}  // namespace

KHttpReader::Stop KHttpReader::Read(std::string_view& bytes) {
    if (m_bFailed || bytes.empty()) return Stop::kNeedMore;
    if (!m_bodyLeft) {
        ReadHeader(bytes);
        if (m_bFailed) return Stop::kMessage;
        if (!m_bodyLeft) return Stop::kNeedMore;
        if (AwaitsContinue()) return Stop::kContinue;
    }

    ReadBody(bytes);
    if (*m_bodyLeft > 0) return Stop::kNeedMore;
    m_bodyLeft.reset();
    return Stop::kMessage;
}

void KHttpReader::ReadHeader(std::string_view& bytes) {
    // The parser never sees a byte beyond the limit, so the verdict does not depend on the cuts.
    const std::string_view piece = bytes.substr(0, kHeaderLimit - m_nHeaderSize);
    const int taken = m_pMessage->ParseHeader(piece.data(), static_cast<int>(piece.size()));
    if (taken < 0) return Fail();
    if (taken == 0) {
        bytes.remove_prefix(piece.size());
        m_nHeaderSize += piece.size();
        const bool stoppedAtNul = piece.find('\0') != std::string_view::npos;
        if (stoppedAtNul || m_nHeaderSize == kHeaderLimit) Fail();
        return;
    }

    bytes.remove_prefix(taken);
    m_nHeaderSize = 0;
    const int announced = ParseInt(m_pMessage->GetHeader("Content-Length"));
    if (announced > kMaxBodySize) return Fail();
    m_bodyLeft = std::max(announced, 0);
}

void KHttpReader::ReadBody(std::string_view& bytes) {
    const std::size_t count = std::min(*m_bodyLeft, bytes.size());
    m_pMessage->AppendBody(bytes.data(), static_cast<int>(count));
    bytes.remove_prefix(count);
    *m_bodyLeft -= count;
}

bool KHttpReader::AwaitsContinue() const {
    const KHttp& header = *m_pMessage;
    return header.IsRequest() && *m_bodyLeft > 0 &&
           View(header.GetVersion()) == kContinuingVersion &&
           EqualsNoCase(View(header.GetHeader("Expect")), kContinueExpectation);
}

void KHttpReader::Fail() {
    m_bFailed = true;
    DropMessage();
    m_pMessage->ParseHeader(kParseError, -1);
}

bool KHttpReader::SaysFailed(const KHttp& msg) {
    return !msg.IsRequest() && msg.GetStatus() == kParseErrorStatus &&
           View(msg.GetHeader("Via")) == kParseErrorVia;
}

void KHttpReader::DropMessage() {
    // A handler that was given the message may keep it, and use it on any thread.
    if (m_pMessage->GetRefCount() > 1) {
        m_pMessage = NewMessage();
        return;
    }
    m_pMessage->Reset();
    m_pMessage->SetFlag(kAsReceived);
}

KRef<KHttp> KHttpReader::TakeMessage() {
    return std::exchange(m_pMessage, NewMessage());
}

KRef<KHttp> KHttpReader::FailureNotice() {
    KRef<KHttp> message = NewMessage();
    message->ParseHeader(kParseError, -1);
    return message;
}

KRef<KHttp> KHttpReader::NewMessage() {
    KRef<KHttp> message = new KHttp;
    message->SetFlag(kAsReceived);
    return message;
}

}  // namespace kmr

#include "http/KHttpReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "base/Text.h"
#include "http/KHttpAccess.h"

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

/// The storage of a body is reserved up to this size once its header is in, and past it grows with
/// what arrives. A peer that announces a large body and sends little thus makes the host reserve
/// no more than the size of the largest header, or twice what it has sent.
constexpr std::size_t kReservedAtOnce = 64 << 10;
/// A connection keeps the storage of a body up to this size for its next message, so that a peer
/// that sends large messages one after the other does not have each allocated and faulted in anew;
/// all connections together keep at most kKeptRoomInAll. A 32-bit host has 2 GiB of address space
/// for up to 2,048 connections, and a sixteenth of it serves 128 busy ones.
constexpr std::size_t kKeptRoom = 1 << 20;
constexpr std::size_t kKeptRoomInAll = 128 << 20;
std::atomic<std::size_t> g_keptRoom{0};

/// A body is received in place while this much of it is still to come, the engine's usual
/// receive; the rest, like a small body, is copied from the engine's buffer along with what
/// follows it. One receive in place asks for no more than the largest receive that a host may
/// set for a socket, so that a connection with a large body takes no longer turns than that.
constexpr std::size_t kRoomAheadMin = 16 << 10;
constexpr std::size_t kRoomAheadMax = 128 << 10;

}  // namespace

KHttpReader::~KHttpReader() {
    KeepRoom(0);
}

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
    const int announced = ParseInt(KHttpAccess::Header(*m_pMessage, "Content-Length"));
    if (announced > kMaxBodySize) return Fail();
    m_bodyLeft = std::max(announced, 0);
    m_nBodyRead = 0;
    KHttpAccess::ReserveBody(*m_pMessage, std::min(*m_bodyLeft, kReservedAtOnce));
}

void KHttpReader::ReadBody(std::string_view& bytes) {
    const std::size_t count = std::min(*m_bodyLeft, bytes.size());
    KHttp& message = *m_pMessage;
    if (m_nBodyRead + count <= static_cast<std::size_t>(message.GetBodyLen())) {
        // Room offered ahead: what was received there is in place already.
        char* const at = message.GetBodyBuf() + m_nBodyRead;
        if (bytes.data() != at) std::memcpy(at, bytes.data(), count);
    } else {
        message.SetBodyLen(static_cast<int>(m_nBodyRead));
        MakeRoom(count);
        message.AppendBody(bytes.data(), static_cast<int>(count));
    }
    m_nBodyRead += count;
    bytes.remove_prefix(count);
    *m_bodyLeft -= count;
}

std::optional<KHttpReader::Room> KHttpReader::RoomAhead() {
    if (m_bFailed || !m_bodyLeft || *m_bodyLeft < kRoomAheadMin) return std::nullopt;
    KHttp& message = *m_pMessage;
    // The room grows only once it is full, as it would with the bytes themselves.
    if (KHttpAccess::BodyRoom(message) == m_nBodyRead) MakeRoom(1);
    const std::size_t end = std::min(
        {KHttpAccess::BodyRoom(message), m_nBodyRead + *m_bodyLeft, m_nBodyRead + kRoomAheadMax});
    // The body runs ahead of what has been read over bytes that only the receive writes, never
    // beyond its announced length; it is not handed on before they are all in.
    KHttpAccess::ExtendBody(message, end);
    return Room{m_pMessage, message.GetBodyBuf() + m_nBodyRead,
                static_cast<int>(end - m_nBodyRead)};
}

/// Doubles the room, asking no more than the announced length, so that a body costs few copies
/// however it is cut.
void KHttpReader::MakeRoom(std::size_t count) {
    KHttp& message = *m_pMessage;
    const std::size_t size = m_nBodyRead;
    const std::size_t room = KHttpAccess::BodyRoom(message);
    if (size + count <= room) return;
    const std::size_t announced = size + *m_bodyLeft;
    KHttpAccess::ReserveBody(message, std::min(announced, std::max(size + count, 2 * room)));
}

/// Counts `room` as what this reader keeps, and returns it, or 0 when it may not be kept. The
/// shared count changes only with the room, which stays the same while a peer's messages do.
std::size_t KHttpReader::KeepRoom(std::size_t room) {
    if (room > kKeptRoom) room = 0;
    if (room == m_nKeptRoom) return room;
    g_keptRoom.fetch_sub(std::exchange(m_nKeptRoom, 0), std::memory_order_relaxed);
    if (g_keptRoom.fetch_add(room, std::memory_order_relaxed) + room > kKeptRoomInAll) {
        g_keptRoom.fetch_sub(room, std::memory_order_relaxed);
        return 0;
    }
    m_nKeptRoom = room;
    return room;
}

bool KHttpReader::AwaitsContinue() const {
    const KHttp& header = *m_pMessage;
    return header.IsRequest() && *m_bodyLeft > 0 &&
           View(header.GetVersion()) == kContinuingVersion &&
           EqualsNoCase(KHttpAccess::Header(header, "Expect"), kContinueExpectation);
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
    // A handler that was given the message may keep it, and use it on any thread; the storage of
    // its body is then the handler's.
    if (m_pMessage->GetRefCount() > 1) {
        KeepRoom(0);
        m_pMessage = NewMessage();
        return;
    }
    KHttpAccess::ResetKeepingBody(*m_pMessage, KeepRoom(KHttpAccess::BodyRoom(*m_pMessage)));
    m_pMessage->SetFlag(kAsReceived);
}

KRef<KHttp> KHttpReader::TakeMessage() {
    KeepRoom(0);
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

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <kmr/KHttpSession.h>
#include <kmr/KNetEngine.h>

#include "base/Mutex.h"
#include "base/Text.h"
#include "http/KHttpAccess.h"
#include "http/KHttpReader.h"
#include "http/KHttpSessionAccess.h"
#include "net/KNetEngineAccess.h"
#include "platform/Condition.h"

namespace kmr {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

constexpr std::size_t kUsualHeaderSize = 512;
/// A header up to this size is written where the next one will be.
constexpr int kKeptOutputSize = 4 << 10;

/// What messages may wait for WaitHttp(). A message costs more than its bytes, and a header holds
/// up to 64 KiB, so the number is kept small.
constexpr std::size_t kMaxUnclaimed = 256;
constexpr std::size_t kMaxUnclaimedBodies = kMaxBodySize;

/// Whether the engine failed a whole send before it took any byte, with the connection intact.
bool IsRefusal(int result) {
    return result == KNE_ERR_SEND_OVERFLOW || result == KNE_ERR_BAD_SID ||
           result == KNE_ERR_NO_ENGINE;
}

}  // namespace

KHttpSession::KHttpSession() : m_pChanged(std::make_unique<platform::Condition>()) {}

KHttpSession::~KHttpSession() {
    Close();
}

int KHttpSession::SendHttp(const KHttp& msg) {
    const std::string_view body(msg.GetBody(), msg.GetBodyLen());
    const Locked lock(m_lock);
    KStr& header = m_strOutput;
    header.reserve(static_cast<int>(kUsualHeaderSize));
    msg.OutputHeader(&header);

    // The engine sends both in one call, and copies only what the system does not take at once.
    const bool sent = SendWholeInLock({View(header), body});
    // An idle connection should not keep the room of its largest header.
    if (header.length() > kKeptOutputSize) header = KStr();
    return sent ? 0 : -1;
}

int KHttpSession::Send(const char* data, int len) {
    const Locked lock(m_lock);
    const bool fits = m_bOpen && FitsInLock(std::max(len, 0));
    const bool sent = fits && m_pEngine->Send(m_nSid, data, len) >= 0;
    if (sent) ++m_nSends;
    return sent ? 0 : -1;
}

bool KHttpSession::SendWholeInLock(std::initializer_list<std::string_view> pieces) {
    if (!m_bOpen) return false;
    // In one step, so that no close or stop can come between the header and the body.
    const int result = KNetEngineAccess::SendWhole(*m_pEngine, m_nSid, pieces);
    if (result >= 0) {
        ++m_nSends;
        return true;
    }
    // Refused before any byte leaves, the message leaves the stream whole: the host may send a
    // shorter one, such as an error, in its place. Otherwise the peer would take the next message
    // for the missing part.
    if (!IsRefusal(result)) CloseInLock();
    return false;
}

/// Whether the engine takes `size` more bytes whole. What it has queued only shrinks meanwhile, as
/// every send on the connection holds the lock.
bool KHttpSession::FitsInLock(std::size_t size) const {
    int queued = 0;
    int limit = 0;
    return m_pEngine->GetSendBufSize(m_nSid, &queued, &limit) == 0 &&
           size <= static_cast<std::size_t>(limit - queued);
}

int KHttpSession::WaitHttp(KHttp* out, int ms) {
    if (!out) return -1;
    Locked lock(m_lock);
    const auto settled = [this]() KMR_REQUIRES(m_lock) {
        return m_pHandler || !m_unclaimed.empty() || !m_bOpen;
    };
    if (!m_pChanged->Wait(lock, ms, settled)) return 0;
    if (m_pHandler || m_unclaimed.empty()) return -1;

    const KRef<KHttp> oldest = std::move(m_unclaimed.front());
    m_unclaimed.pop_front();
    m_nUnclaimedBodies -= oldest->GetBodyLen();
    lock.unlock();
    KHttpAccess::MoveInto(*oldest, *out);
    return 1;
}

int KHttpSession::Close() {
    const Locked lock(m_lock);
    CloseInLock();
    return 0;
}

void KHttpSession::CloseInLock() {
    if (MarkClosedInLock()) m_pEngine->CloseSocket(m_nSid);
}

void KHttpSession::CloseWhenSentInLock() {
    if (!MarkClosedInLock()) return;
    if (KNetEngineAccess::CloseWhenSent(*m_pEngine, m_nSid) < 0) m_pEngine->CloseSocket(m_nSid);
}

/// Returns whether the session was open.
bool KHttpSession::MarkClosedInLock() {
    m_pChanged->NotifyAll();
    return std::exchange(m_bOpen, false);
}

KRef<KHttpHandler> KHttpSession::GetHandler() const {
    const Locked lock(m_lock);
    return m_pHandler;
}

int KHttpSession::SetHandler(const KRef<KHttpHandler>& handler) {
    KRef<KHttpHandler> previous;  // outlives the lock, as its destructor may call the session
    const Locked lock(m_lock);
    previous = std::exchange(m_pHandler, handler);
    m_pChanged->NotifyAll();
    return 0;
}

void KHttpSession::OnConnect(unsigned /*sid*/, unsigned newSid, const char* ip, int port,
                             KRef<KSocketHandler>* newHandler) {
    const KRef<KHttpHandler> handler = AdoptIfFree(newSid);
    if (!handler) return;
    if (handler->OnConnect(this, ip, port) < 0) return Disown(newSid);
    *newHandler = this;
}

/// Returns the handler that hears of the connection, or null when the session did not adopt it.
KRef<KHttpHandler> KHttpSession::AdoptIfFree(unsigned sid) {
    const Locked lock(m_lock);
    // Two connections would feed one reader from two threads. A session that listens on several
    // sockets may be offered two at once, so the check and the adoption are one step.
    if (!m_pHandler || m_nSid != KNE_INVALID_SID) return nullptr;
    AdoptInLock(sid);
    return m_pHandler;
}

/// Leaves the connection to the engine, which closes it without a report.
void KHttpSession::Disown(unsigned sid) {
    const Locked lock(m_lock);
    if (sid != m_nSid) return;
    MarkClosedInLock();
    m_nSid = KNE_INVALID_SID;
}

void KHttpSession::AdoptInLock(unsigned sid) {
    m_nSid = sid;
    m_bOpen = m_pEngine != nullptr;
    if (m_bOpen) m_pEngine->SetSendBufSize(sid, kSendLimit);
}

void KHttpSession::OnData(unsigned sid, const char* data, int len, const char* /*fromIp*/,
                          int /*fromPort*/) {
    if (!m_pReader) m_pReader = std::make_unique<KHttpReader>();
    std::string_view bytes(data, std::max(len, 0));
    for (auto stop = m_pReader->Read(bytes); stop != KHttpReader::Stop::kNeedMore;
         stop = m_pReader->Read(bytes)) {
        if (stop == KHttpReader::Stop::kContinue) {
            SendContinue();
            continue;
        }
        if (!Deliver()) return;
        if (m_pReader->Failed()) break;
        // The engine may hold the requests of a peer that does not read its replies.
        const int rest = static_cast<int>(bytes.size());
        if (rest > 0 && m_pEngine &&
            KNetEngineAccess::DeferInput(*m_pEngine, sid, bytes.data(), rest) > 0)
            return;
    }
    if (!m_pReader->Failed()) return OfferRoom(sid);
    // The replies to the messages before the malformed one are the peer's due.
    const Locked lock(m_lock);
    CloseWhenSentInLock();
}

/// Lets the rest of a large body arrive where the reader keeps it, instead of being copied there.
void KHttpSession::OfferRoom(unsigned sid) {
    if (!m_pEngine) return;
    if (std::optional<KHttpReader::Room> room = m_pReader->RoomAhead())
        KNetEngineAccess::ReceiveInto(*m_pEngine, sid, std::move(room->owner), room->at, room->len);
}

void KHttpSession::SendContinue() {
    const Locked lock(m_lock);
    SendWholeInLock({kContinue});
}

/// Returns false when the session has stopped reading and closed.
bool KHttpSession::Deliver() {
    Locked lock(m_lock);
    if (!m_pHandler) return QueueInLock();
    const KRef<KHttpHandler> handler = m_pHandler;
    lock.unlock();
    const KHttp& msg = m_pReader->Message();
    m_pLentTo.store(handler.get(), std::memory_order_release);
    m_pLentMsg.store(&msg, std::memory_order_release);
    handler->OnHttp(this, msg);
    m_pLentMsg.store(nullptr, std::memory_order_release);
    m_pLentTo.store(nullptr, std::memory_order_release);
    m_pReader->DropMessage();
    return true;
}

/// Keeps the message for WaitHttp() while the queue has room. A peer that sends faster than the
/// host takes would otherwise fill the memory, so a full queue ends the connection with a notice.
bool KHttpSession::QueueInLock() {
    m_pChanged->NotifyAll();
    if (m_unclaimed.size() < kMaxUnclaimed && m_nUnclaimedBodies < kMaxUnclaimedBodies) {
        m_nUnclaimedBodies += m_pReader->Message().GetBodyLen();
        m_unclaimed.push_back(m_pReader->TakeMessage());
        return true;
    }
    m_pReader->DropMessage();
    m_unclaimed.push_back(KHttpReader::FailureNotice());
    CloseInLock();
    return false;
}

void KHttpSession::OnClose(unsigned sid, int /*reason*/) {
    Locked lock(m_lock);
    // An adopted connection outlives the listening socket that brought it.
    if (sid == m_nSid) {
        MarkClosedInLock();
        m_nSid = KNE_INVALID_SID;
        m_pReader.reset();
    }
    const KRef<KHttpHandler> handler = m_pHandler;
    lock.unlock();
    if (handler) handler->OnClose(this);
}

KRef<KHttpSession> KHttpSessionAccess::Create(KNetEngine& engine,
                                              const KRef<KHttpHandler>& handler) {
    KRef<KHttpSession> session = new KHttpSession;
    session->m_pEngine = &engine;
    const Locked lock(session->m_lock);
    session->m_pHandler = handler;
    return session;
}

KRef<KHttpSession> KHttpSessionAccess::Accept(KNetEngine& engine, unsigned sid,
                                              const KRef<KHttpHandler>& handler) {
    KRef<KHttpSession> session = Create(engine, handler);
    const Locked lock(session->m_lock);
    session->AdoptInLock(sid);
    return session;
}

KRef<KHttpSession> KHttpSessionAccess::Connect(KNetEngine& engine, const char* ip, int port,
                                               const KRef<KHttpHandler>& handler) {
    KRef<KHttpSession> session = Create(engine, handler);
    // The engine may call back before it has returned the id; the lock makes that call wait.
    const Locked lock(session->m_lock);
    const unsigned sid = engine.CreateSocket(session);
    if (sid == KNE_INVALID_SID) return nullptr;

    session->AdoptInLock(sid);
    if (engine.StartTcpClient(session->m_nSid, ip, port, kConnectTimeoutMs) >= 0) return session;
    session->CloseInLock();
    return nullptr;
}

bool KHttpSessionAccess::IsParseError(const KHttp& msg) {
    return KHttpReader::SaysFailed(msg);
}

void KHttpSessionAccess::CloseWhenSent(KHttpSession& session) {
    const Locked lock(session.m_lock);
    session.CloseWhenSentInLock();
}

}  // namespace kmr

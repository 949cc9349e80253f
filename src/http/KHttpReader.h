#pragma once

#include <optional>
#include <string_view>

#include <kmr/KHttp.h>

namespace kmr {

/// What a session queues for sending at most, 52,428,800 bytes, on accepted and dialled
/// connections alike.
inline constexpr int kSendLimit = 50 << 20;
/// The largest header and body that a session takes in: together they fit the send limit, so that
/// any body it accepts can go back. The body may have 52,363,264 bytes.
inline constexpr int kMaxHeaderSize = 64 << 10;
inline constexpr int kMaxBodySize = kSendLimit - kMaxHeaderSize;

/// Cuts the byte stream of one connection into messages, the same ones however it arrives.
class KHttpReader {
public:
    KHttpReader() = default;
    KHttpReader(const KHttpReader&) = delete;
    KHttpReader& operator=(const KHttpReader&) = delete;
    ~KHttpReader();

    /// Where Read() has stopped.
    enum class Stop {
        kNeedMore,  ///< the bytes are used up before the end of the message
        kContinue,  ///< a request header is in whose sender waits for "100 Continue" to send on
        kMessage,   ///< the message is complete: drop or take it before reading on
    };

    /// Consumes `bytes` up to the next place to stop.
    Stop Read(std::string_view& bytes);
    /// Whether the stream was malformed. The last message then says so, and no other follows.
    bool Failed() const { return m_bFailed; }
    /// Whether `msg` is the one that says so.
    static bool SaysFailed(const KHttp& msg);

    /// Room of the body where the next bytes of the connection may be received in place, so that
    /// Read() need not copy them: all of it is body, and it belongs to `owner`.
    struct Room {
        KRef<KRefObj> owner;
        char* at;
        int len;
    };
    /// The room for the rest of a large body, or nothing. Read() takes the bytes that arrive
    /// there, and the room stays as it is until they have: the message is never reused meanwhile,
    /// as `owner` holds it.
    std::optional<Room> RoomAhead();

    const KHttp& Message() const { return *m_pMessage; }
    /// Empties the message for the next one, or starts a new one while anything else holds it. The
    /// storage of the body stays for the next message, within the bounds of what a connection and
    /// all of them together keep.
    void DropMessage();
    KRef<KHttp> TakeMessage();

    /// The message that says so, for a session to deliver in place of one that it does not take.
    static KRef<KHttp> FailureNotice();

private:
    static KRef<KHttp> NewMessage();

    void ReadHeader(std::string_view& bytes);
    void ReadBody(std::string_view& bytes);
    void MakeRoom(std::size_t count);
    std::size_t KeepRoom(std::size_t room);
    bool AwaitsContinue() const;
    void Fail();

    KRef<KHttp> m_pMessage = NewMessage();
    std::size_t m_nHeaderSize = 0;          // of an incomplete header
    std::optional<std::size_t> m_bodyLeft;  // known once the header is complete
    std::size_t m_nBodyRead = 0;  // of a body whose length may run ahead into room offered
    bool m_bFailed = false;
    std::size_t m_nKeptRoom = 0;  // of the body's storage, counted in what all readers keep
};

}  // namespace kmr

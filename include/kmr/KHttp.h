#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kmr/KRefObj.h>
#include <kmr/KStr.h>

namespace kmr {

class KHttpAuthInfo;

/// One HTTP/1.1 request or response, for one thread at a time. It may live in a KRef, or be owned
/// directly as long as no KRef holds it.
///
/// A message holds each header name once and compares names without regard to case. The getters
/// never return null, and their pointers stay valid until that same field changes, the message is
/// reset or it is destroyed. An argument may point into the message itself.
///
/// A message that the library lends to a callback is reset and reused for the next one once the
/// callback returns: the `msg` of KHttpHandler::OnHttp at once, and a KMsg's m_reqHttp or m_rspHttp
/// as soon as nothing holds it. To read one later, keep a KRef to it (or copy it), never a pointer
/// from a getter. A copy, or a message assigned from another, is its creator's own and is deleted
/// at its last release, even when the other came from the library's pool.
class KMR_API KHttp : public virtual KRefObj {
public:
    KHttp() = default;
    KHttp(const KHttp&) = default;
    KHttp& operator=(const KHttp&) = default;
    ~KHttp() override = default;

    /// The same as assignment.
    void Clone(const KHttp& other) { *this = other; }
    /// Makes the message as good as new. It keeps the memory of a usual message for the next one,
    /// and gives back that of a large one.
    void Reset() override;

    /// While bit 0 of the flag is set, the body operations keep "Content-Length" equal to the
    /// length of the body. The flag is 1 at first, and 0 in a message that a session has received.
    int GetFlag() const { return m_nFlag; }
    void SetFlag(int flag) { m_nFlag = flag; }

    /// Takes the next piece of a header, which may be cut anywhere. A piece ends at its first NUL;
    /// a negative `len` means "up to there". The fields of a complete header are laid over those
    /// that the message has, and of a repeated name the last value counts.
    ///
    /// Returns 0 while the header is incomplete, then the number of bytes of this piece that belong
    /// to it. Returns -1 for a null piece, and from a malformed header on until Reset(): a request
    /// line that lacks a part, a status line without a status (a reason may be empty), a line
    /// without a colon or with a blank or tab before it, a CR or LF outside a line end, a
    /// "Transfer-Encoding" (only "Content-Length" frames a body), or a "Content-Length" that is not
    /// all digits or that the header repeats with another value.
    int ParseHeader(const char* data, int len);
    int ParseHeader(const KStr& data);

    bool IsRequest() const { return m_bRequest; }
    const char* GetMethod() const { return m_strMethod.c_str(); }
    const char* GetUrl() const { return m_strUrl.c_str(); }
    const char* GetVersion() const { return m_strVersion.c_str(); }
    int GetStatus() const { return m_nStatus; }
    const char* GetReason() const { return m_strReason.c_str(); }

    /// Make the message a request, or a response. A null text leaves its field alone. Return 0.
    int SetRequestLine(const char* method, const char* url, const char* version);
    int SetResponseLine(const char* version, int status, const char* reason);

    /// The value of a header, empty when there is none. A null `name` is never found.
    const char* GetHeader(const char* name) const;
    bool IsHeader(const char* name) const;
    /// Sets a header, which keeps the spelling that it was first given; a null `value` is empty.
    /// Both texts are sent as they are, so keep line ends out of them.
    /// Returns 0, or -1 for a null `name`.
    int SetHeader(const char* name, const char* value);

    /// Parses "WWW-Authenticate" or, without it, "Authorization" into `info`; credentials also get
    /// the method of this message. Returns what KHttpAuthInfo::Parse() does, or -1 without either.
    int GetHeaderAuth(KHttpAuthInfo* info) const;
    /// Sets the header that `info` describes. Returns 0, or -1 and sets nothing when it describes
    /// none or KHttpAuthInfo::Output() refuses a field.
    int SetHeaderAuth(const KHttpAuthInfo& info);

    /// Writes the start line, the headers in alphabetical order and the empty line.
    /// Returns the length, or -1 for a null `out`.
    int OutputHeader(KStr* out) const;
    /// Returns the length, or -1 and writes nothing when the text and its NUL exceed `size` bytes.
    int OutputHeader(char* buffer, int size) const;
    KStr OutputHeader() const;

    /// The body may hold any bytes. A NUL follows it that does not count.
    const char* GetBody() const { return m_body.Bytes(); }
    char* GetBodyBuf() { return m_body.Bytes(); }
    int GetBodyLen() const { return static_cast<int>(m_body.Size()); }
    /// Replace or extend the body by `len` bytes, or by the text `data` when `len` is negative.
    /// A `len` of 0 or a null `data` changes nothing. Return 0.
    int SetBody(const char* data, int len);
    int AppendBody(const char* data, int len);
    /// Cuts the body or extends it with zeros. Returns 0, or -1 for a negative `len`.
    int SetBodyLen(int len);

    /// The MIME type for the extension of a file name, by default "application/octet-stream".
    static const char* GetFileMimeType(const char* name);
    /// The reason phrase of a status code, by default "unknown".
    static const char* GetStatusStr(int code);

protected:
    /// Store one line of a complete header. Return its length with the CR LF, or -1.
    int parse_first_line(char* line);
    int parse_head_line(char* line);

private:
    friend struct KHttpAccess;

    /// The header fields in the order of their arrival. Their texts never move, so that a value
    /// stays where it is until its field changes, and Clear() keeps the storage of a usual header.
    class KMR_API Fields {
    public:
        Fields() = default;
        Fields(const Fields& other);
        Fields& operator=(const Fields& other);
        ~Fields();

        /// The value of the field of that name in any case, or null.
        const char* Find(std::string_view name) const;
        /// The value of the field of that name in any case, empty when there is none.
        std::string_view ValueOf(std::string_view name) const;
        /// ValueOf() for each of `count` names at once, but a value without data where there is
        /// no field; a value that has data ends with a NUL. A short header is read once for all.
        void ValuesOf(const std::string_view* names, std::size_t count,
                      std::string_view* values) const;
        /// A new field keeps the spelling of `name`. Either text may point into the fields.
        void Store(std::string_view name, std::string_view value);
        /// Store() for a name that no field has yet, which the caller knows; neither text may
        /// point into the fields.
        void Add(std::string_view name, std::string_view value);
        void Clear();

        std::size_t Count() const { return m_fields.size(); }
        std::string_view Name(std::size_t i) const {
            return {m_fields[i].name, m_fields[i].nameLength};
        }
        std::string_view Value(std::size_t i) const {
            return {m_fields[i].value, m_fields[i].valueLength};
        }
        /// Fills `order` with the Count() field numbers in the order of KStrCaseCompare.
        void SortByName(std::uint32_t* order) const;

    private:
        struct Field {
            const char* name;
            std::size_t nameLength;
            char* value;
            std::size_t valueLength;
            std::size_t valueRoom;   // bytes that the value may take beside its NUL
            std::uint32_t hash = 0;  // known while there is a table
        };
        struct Block;

        std::size_t FindField(std::string_view name) const;
        void Replace(Field& field, std::string_view value);
        void Index(std::uint32_t number);
        void Rehash();
        void Insert(std::uint32_t number);
        char* Copy(std::string_view text, std::size_t room);
        char* Allocate(std::size_t size);
        void AddBlock(std::size_t size);
        void FreeBlocksBut(Block* kept);

        std::vector<Field> m_fields;
        std::vector<std::uint32_t> m_slots;  // field numbers + 1 by hash; empty for few fields
        std::uint64_t m_nNameLengths = 0;    // a bit for the length of each name, modulo 64
        Block* m_pBlock = nullptr;           // the one being filled, linked to those before it
        std::size_t m_nBlockUsed = 0;
    };

    /// Bytes followed by a NUL, like a string's, that may also grow without being written, for a
    /// receive to fill in place. An argument may point into the bytes themselves.
    class KMR_API Body {
    public:
        Body() = default;
        Body(const Body& other) { *this = other; }
        Body& operator=(const Body& other);
        ~Body() = default;

        const char* Bytes() const { return m_pBytes ? m_pBytes.get() : &m_nul; }
        char* Bytes() { return m_pBytes ? m_pBytes.get() : &m_nul; }
        std::size_t Size() const { return m_nSize; }
        /// The size that it may reach without moving.
        std::size_t Room() const { return m_nRoom; }

        void Assign(std::string_view bytes);
        void Append(std::string_view bytes);
        /// Cuts the bytes or extends them with zeros.
        void Resize(std::size_t size);
        /// Extends the bytes to `size`, within the room, leaving the new ones as they are.
        void Extend(std::size_t size);
        /// Makes room for `room` bytes; never gives room back.
        void Reserve(std::size_t room);
        /// Keeps the room when it is at most `keptRoom`.
        void Clear(std::size_t keptRoom);
        void Swap(Body& other) noexcept;

    private:
        /// Makes room for at least `room` bytes, keeping the first `kept`.
        void Move(std::size_t room, std::size_t kept);
        void Terminate() { Bytes()[m_nSize] = '\0'; }

        std::unique_ptr<char[]> m_pBytes;  // m_nRoom bytes and a NUL, or none
        std::size_t m_nSize = 0;
        std::size_t m_nRoom = 0;
        char m_nul = '\0';  // where an empty body without room points
    };

    static constexpr int kKeepContentLength = 1;

    std::size_t FindHeaderEnd(const char* data, std::size_t limit);
    bool ParseLines(const char* header);
    int ParseFirstLine(const char* line);
    int ParseHeadLine(const char* line);
    bool AcceptLength(std::string_view value);
    void UpdateContentLength();
    std::size_t HeaderLength() const;
    char* WriteHeader(char* out) const;

    // Most texts of a message are short enough for std::string to hold without allocating.
    int m_nFlag = kKeepContentLength;
    std::string m_strPending;       // a header that has come in pieces and is incomplete
    std::size_t m_nEndMatched = 0;  // of CR LF CR LF so far; all of it once the header failed
    bool m_bLengthParsed = false;   // whether the header being parsed has had "Content-Length"
    bool m_bRequest = false;
    std::string m_strMethod;
    std::string m_strUrl;
    std::string m_strVersion;
    int m_nStatus = 0;
    std::string m_strReason;
    Fields m_fields;
    Body m_body;
};

}  // namespace kmr

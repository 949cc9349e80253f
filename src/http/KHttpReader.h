#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <kmr/KHttp.h>

namespace kmr {

/// Cuts the byte stream of one connection into messages, the same ones however it arrives.
class KHttpReader {
public:
    /// Consumes `bytes` up to the end of the next message. Returns whether that is complete; if so,
    /// drop or take it before reading on.
    bool Read(std::string_view& bytes);
    /// Whether the stream was malformed. The last message then says so, and no other follows.
    bool Failed() const { return m_bFailed; }

    const KHttp& Message() const { return *m_pMessage; }
    void DropMessage();
    std::unique_ptr<KHttp> TakeMessage();

private:
    static std::unique_ptr<KHttp> NewMessage();

    void ReadHeader(std::string_view& bytes);
    void ReadBody(std::string_view& bytes);
    void Fail();

    std::unique_ptr<KHttp> m_pMessage = NewMessage();
    std::size_t m_nHeaderSize = 0;          // of an incomplete header
    std::optional<std::size_t> m_bodyLeft;  // known once the header is complete
    bool m_bFailed = false;
};

}  // namespace kmr

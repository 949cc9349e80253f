#pragma once

#include <initializer_list>
#include <string_view>

#include <kmr/KNetEngine.h>

namespace kmr {

/// What the library needs from the engine beyond its public interface.
struct KNetEngineAccess {
    static constexpr int kPatienceMs = 30'000;
    static constexpr int kPeerEndMs = 2'000;

    /// Closes a connection without losing what has been sent on it, and returns at once.
    ///
    /// From now on Send() fails and what arrives is discarded. The peer gets every queued byte and
    /// then the end of the stream; once it has closed its side too, OnClose() follows, and at the
    /// latest kPeerEndMs after the system has handed it the last byte. A peer that takes no byte
    /// for a whole period of `patienceMs` is cut off.
    /// Returns 0, -1 when `sid` is no established connection, or KNE_ERR_NO_ENGINE.
    static int CloseWhenSent(KNetEngine& engine, unsigned sid, int patienceMs = kPatienceMs);

    /// Closes the connection once a whole period of `periodMs` passes in which nothing arrives,
    /// no byte leaves for the peer and no callback of the connection runs. Returns 0, -1 when `sid`
    /// is no established connection, or KNE_ERR_NO_ENGINE.
    static int SetIdleLimit(KNetEngine& engine, unsigned sid, int periodMs);
    /// From the end of the next callback on, reads nothing more from the peer while over `bytes`
    /// wait to be sent to it, and reads on once they are fewer; 0 lifts the limit. Returns 0, -1
    /// when `sid` is no established connection or `bytes` is negative, or KNE_ERR_NO_ENGINE.
    static int HoldInputAbove(KNetEngine& engine, unsigned sid, int bytes);
    /// For OnData() of the connection `sid`, with what it has not used of its bytes. When the
    /// connection holds its input, the engine keeps `data` and delivers it again, before anything
    /// else, once it reads on. Returns 1 when it has kept the bytes, else 0 or KNE_ERR_NO_ENGINE.
    static int DeferInput(KNetEngine& engine, unsigned sid, const char* data, int len);
    /// For OnData() of the connection `sid`: offers `len` bytes at `at` for its next receive, so
    /// that what arrives lands where the handler wants it and OnData() gets it there, with `data`
    /// equal to `at`. The offer ends with the next OnData(), whether a receive took it or not.
    /// `owner` keeps the memory valid for the system, which on Windows may write to it until the
    /// receive has ended, well after the connection has closed; the engine lets go of it before it
    /// delivers the bytes, and may do so under its locks, so its last release must not call the
    /// engine. Until then the memory is the system's: the handler may neither touch it nor free it.
    /// Returns 1 when the engine takes the offer, else 0 or KNE_ERR_NO_ENGINE.
    static int ReceiveInto(KNetEngine& engine, unsigned sid, KRef<KRefObj> owner, char* at,
                           int len);
    /// Sends the pieces as one message, whatever other threads do meanwhile: all of them, or none
    /// when they do not fit the send queue together. Returns 0; KNE_ERR_SEND_OVERFLOW when they do
    /// not fit, KNE_ERR_BAD_SID or KNE_ERR_NO_ENGINE, all three having sent nothing; or -1 or a
    /// system error, after which the stream may lack part of them and the engine closes it.
    static int SendWhole(KNetEngine& engine, unsigned sid,
                         std::initializer_list<std::string_view> pieces);
    /// Whether the calling thread is inside one of the engine's callbacks, which must not stop it.
    /// Only debug and sanitizer builds keep track; release builds always answer no.
    static bool RunsCallback(const KNetEngine& engine);
};

}  // namespace kmr

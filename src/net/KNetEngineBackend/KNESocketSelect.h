#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

#include "net/KNetEngineBackend/KNESocket.h"
#include "platform/Selector.h"

namespace kmr {

/// What a socket of the select backend can be watched for.
enum Watch { kWatchConnect, kWatchWrite, kWatchRead, kWatchCount };

/// A socket of the select backend. What arrives while its handler is inside a callback is taken in
/// by other runners, up to a bound, and waits here for the runner of the callback.
class KNESocketSelect : public KNESocket {
public:
    /// Room for any one receive.
    using Scratch = std::array<char, kMaxDatagram>;

    struct PendingAccept {
        Endpoint peer;
        platform::Socket socket;
    };

    explicit KNESocketSelect(const KRef<KSocketHandler>& handler);

    int StartTcpClient(const ResolvedAddress& target);
    /// Takes over an accepted connection. Returns 0 or -1.
    int Attach(platform::Socket connection);

    int Send(const char* data, int len);
    /// Sends the pieces of a connection's message, which fit the allowance together, in one call.
    int Send(SendPieces pieces);
    int SendTo(const char* data, int len, const ResolvedAddress& to);
    /// Sends queued bytes until the system takes no more.
    void flush_send();

    /// Receives once. Returns the byte count, or 0 when there is nothing to deliver; the end of the
    /// stream and any failure mark the input ended.
    int recv_raw(Scratch& into, Endpoint* from);
    /// Receives once, into the bytes that wait.
    void recv_pending(Scratch& scratch);

    /// Accepts once, into the queue. Returns 0 or a failure.
    int accept_pending();
    /// The oldest connection of the queue.
    std::optional<PendingAccept> accept_next();

    /// Whether the socket belongs in a watch set now.
    bool Needs(Watch watch) const;

    /// Notes whether the socket is in a watch set. Returns whether that has changed.
    bool MarkWatched(Watch watch, bool watched);
    /// Closes the system socket, which a running select() may be watching.
    void CloseIn(platform::Selector& selector);

private:
    int RefuseState() const;
    int SendStream(SendPieces pieces);
    bool WantsInput() const;

    int m_nSentOfFront = 0;  // of the first buffer of the send queue
    std::deque<PendingAccept> m_quePendingAccept;
    std::array<bool, kWatchCount> m_watched{};  // the sets that it is in
};

}  // namespace kmr

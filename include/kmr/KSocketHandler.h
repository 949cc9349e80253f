#pragma once

#include <kmr/KRefObj.h>

namespace kmr {

/// The socket id that names no socket.
inline constexpr unsigned KNE_INVALID_SID = 0xFFFFFFFF;

/// Results of the network engine besides 0, -1 and the negated Windows Sockets errors.
inline constexpr int KNE_ERR_NO_ENGINE = -10000000;      ///< the engine is not started
inline constexpr int KNE_ERR_BAD_SID = -14000000;        ///< the id names no socket
inline constexpr int KNE_ERR_NO_FREE_SID = -15000000;    ///< every id is in use
inline constexpr int KNE_ERR_SEND_OVERFLOW = -16000000;  ///< the send queue is at its limit

/// Hears what happens on a socket of a KNetEngine, which holds a reference until OnClose() returns.
///
/// The callbacks run on the engine's threads with no engine lock held, and those of one socket
/// never overlap. They may call any socket operation, CloseSocket() on their own socket included.
/// Pointer arguments are valid during the call only.
class KMR_API KSocketHandler : public virtual KRefObj {
public:
    KSocketHandler() = default;
    /// The same as the default constructor.
    explicit KSocketHandler(KRefObj* /*unused*/) {}
    KSocketHandler(const KSocketHandler&) = default;
    KSocketHandler& operator=(const KSocketHandler&) = default;
    ~KSocketHandler() override = default;

    /// The listener `sid` has accepted the connection `newSid`, which is ready for sending. Store
    /// its handler in `*newHandler`; left empty, the connection is closed without an OnClose().
    /// Outgoing connections bring no such call.
    virtual void OnConnect(unsigned sid, unsigned newSid, const char* ip, int port,
                           KRef<KSocketHandler>* newHandler) = 0;
    /// At least one byte has arrived. On UDP each call is one datagram with its sender. TCP has no
    /// sender: the completion-port backend passes null and 0, the select backend "" and -1.
    virtual void OnData(unsigned sid, const char* data, int len, const char* fromIp,
                        int fromPort) = 0;
    /// The socket is gone and its id no longer valid. Called once, last, on the engine's backend
    /// thread or on the thread that stops the engine. `reason` is always 0.
    virtual void OnClose(unsigned sid, int reason) = 0;
};

}  // namespace kmr

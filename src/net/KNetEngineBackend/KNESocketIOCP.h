#pragma once

#include <atomic>
#include <memory>

#include "net/KNetEngineBackend/KNESocket.h"
#include "platform/Check.h"
#include "platform/CompletionPort.h"

namespace kmr {

/// A completion port that counts its contexts.
class KNEIoPort : public platform::CompletionPort {
public:
    /// Counts also those that a stop has given up waiting for, since the system may still end them.
    bool HasContexts() const { return m_nContexts > 0; }

private:
    friend struct KNEIoContext;

    std::atomic<int> m_nContexts{0};
};

/// An operation with what it needs to outlive its socket's record. The port owns it while it is
/// pending, and then the worker that takes it.
struct KNEIoContext : platform::IoOperation {
    explicit KNEIoContext(KNEIoPort& owner) : port(owner) { ++port.m_nContexts; }
    KNEIoContext(const KNEIoContext&) = delete;
    KNEIoContext& operator=(const KNEIoContext&) = delete;
    ~KNEIoContext() {
        [[maybe_unused]] const int left = --port.m_nContexts;
        KMR_CHECK(left >= 0);
    }

    /// Makes all of `bytes` the operation's data.
    void Carry(KRef<KBuffer> bytes) {
        buffer = std::move(bytes);
        lender = nullptr;
        CarryOwn();
    }
    /// Makes all of its buffer the operation's data again.
    void CarryOwn() {
        data = buffer->GetData();
        size = buffer->GetLength();
    }
    /// Makes a handler's memory the data of a receive. The context keeps its buffer for later.
    void Borrow(KNESocket::Lent lent) {
        lender = std::move(lent.owner);
        data = lent.at;
        size = lent.len;
    }

    KNEIoPort& port;
    KRef<KBuffer> buffer;
    KRef<KRefObj> lender;                  ///< keeps `data` valid while it is a handler's memory
    unsigned serial = 0;                   ///< of the record that posted it
    unsigned acceptSid = KNE_INVALID_SID;  ///< reserved for the connection of an accept
};

using IoContextPtr = std::unique_ptr<KNEIoContext>;

/// A socket of the completion-port backend. One receive and one send are in flight at most.
/// The operations that post return 0 or a failure.
class KNESocketIOCP : public KNESocket {
public:
    KNESocketIOCP(const KRef<KSocketHandler>& handler, KNEIoPort& port);

    /// Opens the system socket for a connection to `target`.
    int OpenStream(const platform::SocketAddress& target);
    /// Takes over an accepted connection.
    void Attach(platform::Socket connection) { m_sock = std::move(connection); }

    int Send(const char* data, int len);
    /// Sends the pieces of a connection's message, which fit the allowance together, in one call.
    int Send(SendPieces pieces);
    int SendTo(const char* data, int len, const ResolvedAddress& to);

    IoContextPtr NewContext() { return std::make_unique<KNEIoContext>(m_port); }
    int Post(platform::IoKind kind, IoContextPtr context);
    int post_recv(IoContextPtr context);
    /// Sends the rest of the context's bytes, or else the next piece of the queue if there is one.
    int post_send(IoContextPtr context);
    /// Takes the bytes of a completed send off the context and off the account.
    void CountSent(KNEIoContext& context);

    /// Makes the pending operations fail.
    void Cancel();

private:
    int SendStream(SendPieces pieces);

    KNEIoPort& m_port;
    bool m_bAssociated = false;
};

}  // namespace kmr

#pragma once

#include <deque>

#include "net/KNetEngineBackend/KNESocketIOCP.h"
#include "net/KNetEngineBackend/KNetEngineBackend.h"

namespace kmr {

/// The backend whose workers take finished operations from a completion port. A socket has one
/// receive or accept pending, and the next is posted after the callback, so callbacks cannot
/// overlap.
class KNetEngineIOCP final : public KNetEngineBackend {
public:
    int Start(int socketCount, int threadCount) override;
    int Stop() override;

    unsigned CreateSocket(const KRef<KSocketHandler>& handler, int* err) override;
    int StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs) override;
    int Send(unsigned sid, const char* data, int len) override;
    int SendTo(unsigned sid, const char* data, int len, const char* ip, int port) override;
    int SendWhole(unsigned sid, std::initializer_list<std::string_view> pieces) override;
    int ReceiveInto(unsigned sid, const KRef<KRefObj>& owner, char* at, int len) override;

private:
    /// What a send that gave `result` returns to its caller.
    int Sent(KNESocketIOCP& socket, int result) KMR_REQUIRES(m_heldStripe);
    int AwaitInput(KNESocket& socket) override KMR_REQUIRES(m_heldStripe);
    void AbandonIo(KNESocket& socket) override KMR_REQUIRES(m_heldStripe);

    int post_accept(KNESocketIOCP& listener) KMR_REQUIRES(m_heldStripe);

    /// Takes what the workers have left behind, waiting no longer than kReapMs for it.
    void ReapContexts();
    IoContextPtr TakeCompleted(int ms = -1);
    int run_worker(KThread* thread);
    void Complete(IoContextPtr context) KMR_EXCLUDES(m_heldStripe);
    void on_recv(KNESocketIOCP& socket, IoContextPtr context) KMR_REQUIRES(m_heldStripe);
    void on_send(KNESocketIOCP& socket, IoContextPtr context) KMR_REQUIRES(m_heldStripe);
    void on_accept(KNESocketIOCP& listener, KNEIoContext& context) KMR_REQUIRES(m_heldStripe);
    void on_connect(KNESocketIOCP& socket, IoContextPtr context) KMR_REQUIRES(m_heldStripe);

    KNEIoPort m_port;
    std::deque<KRunner<KNetEngineIOCP>> m_queWorker;
};

}  // namespace kmr

#pragma once

#include <atomic>
#include <memory>

#include <kmr/KSocketHandler.h>

namespace kmr {

class KNetEngineBackend;

enum NetEngineType : int {
    NET_ENGINE_IOCP = 1,       ///< the completion port, or select when that cannot start
    NET_ENGINE_SELECT = 2,     ///< select
    NET_ENGINE_IOCP_ONLY = 3,  ///< the completion port
};

/// Asynchronous TCP and UDP sockets, named by ids and served by the engine's own threads.
///
/// Any thread may call the socket operations, also from a callback. They return KNE_ERR_NO_ENGINE
/// while the engine is stopped, and a negated Windows Sockets error when a system call fails.
/// StartEngine(), StopEngine() and the destructor wait for the engine's threads: never call them
/// from a callback, nor two of them at once. Other threads may go on calling the socket operations
/// during StopEngine(), but not during StartEngine() or the destructor.
class KMR_API KNetEngine {
public:
    KNetEngine();
    KNetEngine(const KNetEngine&) = delete;
    KNetEngine& operator=(const KNetEngine&) = delete;
    virtual ~KNetEngine();

    /// Starts the engine, stopping it first when it runs. It has room for `socketCount` + 1 sockets
    /// (1 to 63000, by default 2048) and `threadCount` threads (1 to 1024, by default 4).
    /// Returns 0 or a negative value; call KBaseLib::Init() first.
    int StartEngine(NetEngineType type = NET_ENGINE_IOCP, int socketCount = 0, int threadCount = 0);
    /// Closes every socket; each handler has had its OnClose() when the call returns 0. First it
    /// closes the listeners and drops what arrives, and gives the connections that are still
    /// sending or inside OnData() up to a second to finish.
    int StopEngine();

    /// Returns the id of a new socket, to be started by one of the three operations below, or
    /// KNE_INVALID_SID with the reason in `*err`. Close the id even when starting it fails.
    unsigned CreateSocket(const KRef<KSocketHandler>& handler, int* err = nullptr);
    /// Closes the socket at once, dropping what is still queued; OnClose() follows.
    /// Returns 0, or -1 for an id that names no socket.
    int CloseSocket(unsigned sid);

    /// Listens on `ip` and `port`. Returns 0 or a negative value. While no id is free, select
    /// closes new connections; the completion port, which holds one id ready, lets them wait.
    int StartTcpServer(unsigned sid, const char* ip, int port);
    /// Starts to connect. Send() may be called at once. No callback reports success; a connect that
    /// fails or outlasts `timeoutMs` ends in OnClose(). Returns 0 or a negative value.
    int StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs);
    /// Binds a datagram socket, joining the group when `localIp` is an IPv4 multicast address.
    /// `remoteIp`, unless null or empty, is where Send() sends. Returns 0 or a negative value.
    int StartUDP(unsigned sid, const char* localIp, int localPort, const char* remoteIp = nullptr,
                 int remotePort = 0);

    /// Gives both ends of a connection; each address buffer holds at least 46 bytes.
    /// Returns 0, -1 when either end is unknown (a listener gives its own), or KNE_ERR_BAD_SID.
    int GetSockAddr(unsigned sid, char* localIp, int* localPort, char* peerIp, int* peerPort);
    /// Limits the bytes that may wait to be sent: 1 to 0x7D000000, at first 256 KiB.
    /// Returns 0, -1 for a limit out of range or below what waits, or KNE_ERR_BAD_SID.
    int SetSendBufSize(unsigned sid, int limit);
    /// Gives the bytes that wait and their limit. Returns 0, -1 for a null pointer, or
    /// KNE_ERR_BAD_SID.
    int GetSendBufSize(unsigned sid, int* queued, int* limit);
    /// Sets how many bytes a receive asks for, 1 to 128 KiB; a longer datagram is dropped. At first
    /// it is 16 KiB on the completion port and 1500 on select, which always reads TCP by 8 KiB.
    /// Returns 0, -1 out of range, or KNE_ERR_BAD_SID.
    int SetRecvBufSize(unsigned sid, int size);

    /// Sends or queues a copy of the bytes. The completion-port backend returns 0 on TCP and the
    /// byte count on UDP, or -1, KNE_ERR_BAD_SID or KNE_ERR_SEND_OVERFLOW. The select backend
    /// returns 0 or -1, and closes a connection when it has to refuse the rest of a begun send.
    int Send(unsigned sid, const char* data, int len);
    /// Sends one datagram. Returns the byte count or a negative value.
    int SendTo(unsigned sid, const char* data, int len, const char* ip, int port);

private:
    friend struct KNetEngineAccess;

    int Launch(std::unique_ptr<KNetEngineBackend> backend, int socketCount, int threadCount);

    std::atomic<KNetEngineBackend*> m_pBackend{nullptr};  // null while stopped
    std::unique_ptr<KNetEngineBackend> m_pOwned;  // outlasts a stop, for the calls that overlap it
};

}  // namespace kmr

#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <string>

#include "support/EngineTest.h"
#include "support/Gate.h"
#include "support/Journal.h"
#include "support/Peer.h"

namespace kmr::test {

/// More than the system buffers for a peer that does not read.
inline constexpr std::size_t kFlood = 8 << 20;

/// An address that fails without a look-up.
inline constexpr char kBadHost[] = "no..such host";

/// Notes every callback. It handles the connections that it accepts, unless `onConnect` objects.
class Recorder : public KSocketHandler {
public:
    struct Call {
        unsigned sid;
        std::string data;
        std::string ip;  // "null" for a null pointer
        int port;
    };

    void OnConnect(unsigned /*sid*/, unsigned newSid, const char* ip, int port,
                   KRef<KSocketHandler>* newHandler) override {
        connects.Add({newSid, "", ip, port});
        if (!onConnect || onConnect(newSid)) *newHandler = this;
    }

    void OnData(unsigned sid, const char* data, int len, const char* ip, int port) override {
        chunks.Add({sid, std::string(data, len), ip ? ip : "null", port});
        received += len;
        if (onData) onData(sid, {data, static_cast<std::size_t>(len)});
    }

    void OnClose(unsigned sid, int /*reason*/) override {
        if (onClose) onClose(sid);
        closes.Add(sid);
    }

    /// All data, once there are `size` bytes of it.
    std::string AwaitBytes(std::size_t size) const {
        static_cast<void>(Eventually([&] { return received >= size; }));
        std::string bytes;
        for (const Call& chunk : chunks.Entries()) bytes += chunk.data;
        return bytes;
    }

    // Set these before the socket is created.
    std::function<bool(unsigned newSid)> onConnect;
    std::function<void(unsigned sid, std::string_view data)> onData;
    std::function<void(unsigned sid)> onClose;

    Journal<Call> connects;
    Journal<Call> chunks;
    Journal<unsigned> closes;
    std::atomic<std::size_t> received{0};
};

/// An engine with one Recorder for all its sockets.
class SocketTest : public EngineTest {
protected:
    struct Connection {
        Peer peer;
        unsigned sid;
    };

    unsigned Create() { return m_engine.CreateSocket(m_seen); }

    int PortOf(unsigned sid) {
        char ip[46];
        int port = 0;
        int peerPort = 0;
        m_engine.GetSockAddr(sid, ip, &port, ip, &peerPort);
        return port;
    }

    /// Starts m_listener and returns its port.
    int Listen(const char* ip = kLoopback) {
        m_listener = Create();
        EXPECT_EQ(m_engine.StartTcpServer(m_listener, ip, 0), 0);
        return PortOf(m_listener);
    }

    /// A new connection to m_listener, which is started if need be.
    Connection Connect(int receiveBuffer = 0) {
        const int port = m_listener == KNE_INVALID_SID ? Listen() : PortOf(m_listener);
        const std::size_t earlier = m_seen->connects.Size();
        Peer peer = Peer::Connect(port, kLoopback, receiveBuffer);
        return {std::move(peer), m_seen->connects.Await(earlier + 1).at(earlier).sid};
    }

    /// Makes every OnConnect() wait at m_gate.
    void HoldOnConnect() {
        m_seen->onConnect = [this](unsigned) {
            m_gate.Pass();
            return true;
        };
    }

    int Send(unsigned sid, std::string_view bytes) {
        return m_engine.Send(sid, bytes.data(), static_cast<int>(bytes.size()));
    }

    /// Sends with the limit out of the way.
    void SendAll(unsigned sid, std::string_view bytes) {
        EXPECT_EQ(m_engine.SetSendBufSize(sid, 0x7D000000), 0);
        EXPECT_EQ(Send(sid, bytes), 0);
    }

    int Queued(unsigned sid) {
        int queued = -1;
        int limit = 0;
        m_engine.GetSendBufSize(sid, &queued, &limit);
        return queued;
    }

    const KRef<Recorder> m_seen = new Recorder;
    unsigned m_listener = KNE_INVALID_SID;
    Gate m_gate;
};

}  // namespace kmr::test

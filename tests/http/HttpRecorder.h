#pragma once

#include <functional>
#include <string>
#include <utility>

#include <kmr/KHttpSession.h>

#include "support/Journal.h"

namespace kmr::test {

/// What the header of KHttpSession states: the largest body that a session takes in, and what it
/// queues for sending at most.
inline constexpr int kMaxBody = 52'363'264;
inline constexpr int kSendLimit = 52'428'800;

inline constexpr char kParseError[] = "HTTP/1.1 599 Msg Parse Error\r\nVia: libkmr\r\n\r\n";

/// Requests that a reader which frames by "Content-Length" alone must not take apart, each with a
/// request hidden in a body that a transfer coding or another reading of the names would frame.
inline const std::string kSmuggledRequests[] = {
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello",
    "POST / HTTP/1.1\r\nContent-Length\t: 5\r\n\r\nhello",
};

/// A message as it would be sent.
inline std::string WireText(const KHttp& msg) {
    std::string text = msg.OutputHeader().c_str();
    text.append(msg.GetBody(), msg.GetBodyLen());
    return text;
}

/// A handler that notes each message as its text, and the end of a connection as "close".
class HttpRecorder : public KHttpHandler {
public:
    using Action = std::function<void(KHttpSession&, const KHttp&)>;

    explicit HttpRecorder(Action onHttp = nullptr, int connectResult = 0)
        : m_onHttp(std::move(onHttp)), m_nConnectResult(connectResult) {}

    int OnConnect(const KRef<KHttpSession>& session, const char* /*ip*/, int /*port*/) override {
        accepted.Add(session.get());
        return m_nConnectResult;
    }
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        if (m_onHttp) m_onHttp(*session, msg);
        events.Add(WireText(msg));
        return 0;
    }
    int OnClose(const KRef<KHttpSession>& /*session*/) override {
        events.Add("close");
        return 0;
    }

    Journal<KHttpSession*> accepted;  ///< not held, as they hold this handler
    Journal<std::string> events;

private:
    Action m_onHttp;
    int m_nConnectResult;
};

inline void Echo(KHttpSession& session, const KHttp& msg) {
    session.SendHttp(msg);
}

}  // namespace kmr::test

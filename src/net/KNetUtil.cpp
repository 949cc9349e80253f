#include <algorithm>
#include <string>
#include <vector>

#include <kmr/KNetUtil.h>
#include <kmr/KThread.h>

#include "base/Text.h"
#include "base/Tick.h"
#include "platform/Clock.h"
#include "platform/Selector.h"

namespace kmr {
namespace {

using platform::Selector;

constexpr int kDefaultProbeMs = 200;
constexpr int kPauseAfterFailedWaitMs = 20;
constexpr int kFlagProbeAll = 1;

/// Connects to many endpoints at once.
class Probe {
public:
    void Add(RemoteAddrStat& endpoint) {
        endpoint.reachable = false;
        const std::string host(View(endpoint.host, sizeof(endpoint.host)));
        const auto address = platform::ResolveSockAddr(host.c_str(), endpoint.port);
        platform::Socket socket;
        if (!address || socket.Open(address->GetFamily(), platform::Protocol::kTcp) != 0) return;

        const int result = socket.Connect(*address);
        if (result != 0 && result != platform::kErrWouldBlock) return;
        m_attempts.push_back({&endpoint, std::move(socket)});
    }

    bool AllReached() const { return m_nReached == m_attempts.size(); }
    bool AnyReached() const { return m_nReached > 0; }

    void Wait(int timeoutMs) {
        m_selector.Clear();
        for (const Attempt& attempt : m_attempts) {
            if (!attempt.socket) continue;
            m_selector.Watch(attempt.socket.Handle(), Selector::kWritable);
            m_selector.Watch(attempt.socket.Handle(), Selector::kConnectFailed);
        }
        if (!m_selector.Wait(timeoutMs)) {
            KThread::SleepMs(std::min(timeoutMs, kPauseAfterFailedWaitMs));
            return;
        }
        for (Attempt& attempt : m_attempts) {
            if (attempt.socket) Settle(attempt);
        }
    }

private:
    struct Attempt {
        RemoteAddrStat* endpoint;
        platform::Socket socket;  // closed once the outcome is known
    };

    void Settle(Attempt& attempt) {
        const bool connected = m_selector.Saw(attempt.socket.Handle(), Selector::kWritable);
        if (connected && attempt.socket.PendingError() == 0) {
            attempt.endpoint->reachable = true;
            ++m_nReached;
        }
        if (connected || m_selector.Saw(attempt.socket.Handle(), Selector::kConnectFailed))
            attempt.socket.Close();
    }

    std::vector<Attempt> m_attempts;
    std::size_t m_nReached = 0;
    Selector m_selector;
};

/// Takes the host off the front of `text`. Returns the empty text when there is none.
std::string_view TakeHost(std::string_view& text) {
    const bool bracketed = StartsWith(text, "[");
    const std::size_t end = bracketed ? text.find(']') : text.find_first_of(":/\r\n");
    if (!bracketed) {
        const std::string_view host = text.substr(0, end);
        text.remove_prefix(host.size());
        return host;
    }
    if (end == std::string_view::npos) return {};
    const std::string_view host = text.substr(1, end - 1);
    text.remove_prefix(end + 1);
    return host;
}

}  // namespace

int KNetUtil::SetNonBlock(KSocketHandle s) {
    return -platform::SetNonBlocking(s);
}

int KNetUtil::ResolveAddr(const char* host, char* ip) {
    if (!ip) return -1;
    *ip = '\0';
    if (View(host).empty()) return -1;
    const auto address = platform::ResolveSockAddr(host, 0);
    return address ? platform::SockAddrToIp(*address, ip, nullptr) : -1;
}

int KNetUtil::CheckTcpConnect(RemoteAddrStat* addrs, int count, int timeoutMs, int flags) {
    if (!addrs || count < 1) return -1;
    Probe probe;
    for (int i = 0; i < count; ++i) probe.Add(addrs[i]);

    const std::uint32_t deadline = platform::Tick() + (timeoutMs > 0 ? timeoutMs : kDefaultProbeMs);
    while (!probe.AllReached() && ((flags & kFlagProbeAll) != 0 || !probe.AnyReached())) {
        const int left = TicksBetween(platform::Tick(), deadline);
        if (left <= 0) break;
        probe.Wait(left);
    }
    return 0;
}

int KNetUtil::ParseIpPortFromUrl(const char* url, int defaultPort, KStr* host, int* port) {
    constexpr std::string_view kSchemeEnd = "://";
    std::string_view rest = SkipLeading(View(url), " \t");
    if (const std::size_t at = rest.find(kSchemeEnd); at != std::string_view::npos)
        rest.remove_prefix(at + kSchemeEnd.size());

    const std::string_view found = TakeHost(rest);
    if (found.empty() || !host || !port) return -1;
    // The port first, since `url` may be the text of `host`.
    *port = StartsWith(rest, ":") ? ParseInt(rest.substr(1)) : defaultPort;
    *host = ToStr(found);
    return 0;
}

}  // namespace kmr

#pragma once

#include <kmr/KExport.h>
#include <kmr/KSocketHandle.h>

namespace kmr {

class KStr;

/// One endpoint for KNetUtil::CheckTcpConnect().
struct RemoteAddrStat {
    char host[48];  ///< a name or a numeric address
    int port;
    bool reachable;  ///< the outcome of the probe
};

/// Network helpers that need no engine. Any thread may call them, after KBaseLib::Init().
class KMR_API KNetUtil {
public:
    /// Switches a socket to non-blocking mode. Returns 0 or the (positive) Windows Sockets error.
    static int SetNonBlock(KSocketHandle s);

    /// Writes the first address of `host` as numeric text into `ip`, which holds 46 bytes.
    /// Returns 0, or -1 with `ip` empty.
    static int ResolveAddr(const char* host, char* ip);

    /// Connects to all endpoints at once and marks those that answer within `timeoutMs` (200 when
    /// not positive). It ends early when all have answered or, unless bit 0 of `flags` is set, when
    /// the first have; a refusal is no answer. Returns 0 whatever it found, or -1 for no endpoints.
    static int CheckTcpConnect(RemoteAddrStat* addrs, int count, int timeoutMs, int flags);

    /// Takes the host and the port from "[scheme://]host[:port][/path]", where an IPv6 host stands
    /// in brackets. The port is not checked for range. Returns 0, or -1 without writing anything.
    static int ParseIpPortFromUrl(const char* url, int defaultPort, KStr* host, int* port);
};

}  // namespace kmr

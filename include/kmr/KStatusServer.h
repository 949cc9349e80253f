#pragma once

#include <functional>
#include <set>
#include <vector>

#include <kmr/KHttpServer.h>

namespace kmr {

/// A URL prefix that the host serves itself.
struct ResHdlItem {
    KStr prefix;
    KRef<KHttpHandler> handler;
    KStr type;  ///< what the listing of "/" shows for it
};

/// An HTTP server that publishes the state of the process. It asks nobody for credentials, so
/// choose its address with care. Whatever its method, a request goes to the first of these:
///
/// - the host's handler with the longest prefix of the path;
/// - the JSON listings "/", "/status" and "/libkmr";
/// - the JSON pages "/status/cpu", "/status/mem", "/status/net", "/libkmr/version",
///   "/libkmr/logfile" and "/libkmr/loglevel"; any other page in those two folders gets 404;
/// - the regular file of that path, not percent-decoded, under the document root. A file over
///   4 MiB gets 500. A folder, a device, a pipe, a link that leads out of the root, a path with a
///   colon and a URL with "../" or "..\" get 404.
///
/// A connection closes when 30 s pass in which nothing arrives, no byte of a reply leaves and no
/// request is being answered, by a page or by a host's handler. While more than 4 MiB of replies
/// wait for a peer, its further requests wait too. A malformed request ends the connection once
/// the replies to those before it have left.
///
/// The server lives in a KRef, and its listeners hold it until Stop(). Any thread may call any
/// operation, also while it runs.
class KMR_API KStatusServer : public KHttpHandler {
public:
    /// `engine` is not owned.
    explicit KStatusServer(KNetEngine* engine) : m_server(engine) {}

    /// The folder of the served files, "./html" at first. Null changes nothing. Returns 0.
    int SetDocRoot(const char* folder);
    /// Hands the requests whose path begins with `prefix` to the OnHttp() of `handler`, in place of
    /// an earlier handler of that prefix. Returns 0, or -1 for a null or empty argument.
    int AddResHdl(const char* prefix, const KRef<KHttpHandler>& handler, const char* type);
    /// Returns 0, or -1 when exactly this prefix has no handler.
    int DelResHdl(const char* prefix);

    /// Listens on one more address; the engine must be running. Returns 0 or -1.
    int Start(const char* ip, int port);
    /// Stops listening and drops the host's handlers. Accepted connections stay open. Returns 0.
    int Stop();

    /// Answers `request` with `len` bytes, or with the text `body` when `len` is negative. Unless
    /// the request says "Connection: Keep-Alive", the connection closes once the reply has been
    /// sent; the call does not wait for that. Returns 0.
    static int ReplyHttp(const KRef<KHttpSession>& session, const KHttp& request, int code,
                         const char* contentType, const char* body, int len);

    int OnConnect(const KRef<KHttpSession>& session, const char* ip, int port) override;
    /// Closes the connection and returns -1 for anything but a request for a path. For the
    /// session's news of a malformed request, and a response that reads as such, it returns -1 and
    /// closes the connection once the replies before it have left.
    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override;
    int OnClose(const KRef<KHttpSession>& session) override;

protected:
    ~KStatusServer() override = default;

    /// The host's handler for `path`, or null.
    KRef<KHttpHandler> find_handler(const KStr& path);
    /// The listings and the two folders of pages. Return 1 after replying, or 0 for another path.
    int handle_dir(const KStr& path, const KStr& query, const KRef<KHttpSession>& session,
                   const KHttp& request);
    int handle_status(const KStr& path, const KStr& query, const KRef<KHttpSession>& session,
                      const KHttp& request);
    int handle_libkmr(const KStr& path, const KStr& query, const KRef<KHttpSession>& session,
                      const KHttp& request);

private:
    struct ByAddress {
        bool operator()(const KRef<KHttpSession>& a, const KRef<KHttpSession>& b) const {
            return std::less<>()(a.get(), b.get());
        }
    };

    KStr CopyDocRoot();
    std::vector<ResHdlItem>::iterator FindPrefix(const char* prefix) KMR_REQUIRES(m_lock);

    KHttpServer m_server;
    KMutex m_lock;  // the host's code never runs under it
    KStr m_strDocRoot KMR_GUARDED_BY(m_lock) = "./html";
    // The longest prefix first, else in the order added.
    std::vector<ResHdlItem> m_handlers KMR_GUARDED_BY(m_lock);
    std::set<KRef<KHttpSession>, ByAddress> m_sessions KMR_GUARDED_BY(m_lock);
};

}  // namespace kmr

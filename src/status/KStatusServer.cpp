/*
 * Answers HTTP requests with built-in status pages, with handlers registered by path prefix and
 * with files below a document root. OnHttp tries them in a fixed order: a registered handler, a
 * folder listing, a page of the two built-in folders, and last a file. The server's own replies go
 * through ReplyHttp, which also decides whether the connection stays open. m_lock guards the root,
 * the handlers and the sessions; what a request needs is copied under it, so handlers and file
 * reads run without it.
 */
#include <algorithm>
#include <string>
#include <utility>

#include <kmr/KBaseLib.h>
#include <kmr/KJson.h>
#include <kmr/KStatus.h>
#include <kmr/KStatusServer.h>

#include "base/Log.h"
#include "base/Text.h"
#include "http/KHttpSessionAccess.h"
#include "net/KNetEngineAccess.h"
#include "platform/RegularFile.h"

namespace kmr {
namespace {

constexpr int kOk = 200;
constexpr int kNotFound = 404;
constexpr int kServerError = 500;

constexpr char kKeepAlive[] = "Keep-Alive";
constexpr char kFolderType[] = "x-status/dir";
constexpr char kPageType[] = "x-status/info1";
constexpr char kPageContentType[] = "text/javascript";
constexpr std::uint64_t kMaxFileSize = 4 << 20;

/// A connection may be idle as long as a closing reply may wait for its peer.
constexpr int kIdleLimitMs = KNetEngineAccess::kPatienceMs;
/// While more replies than one file wait for a peer, its further requests wait too, so that about
/// two files wait at most.
constexpr int kHeldReplies = static_cast<int>(kMaxFileSize);

// A leaf of the tree: its name after the folder's path, and the function that adds its values to
// the reply object.
struct Page {
    const char* name;
    void (*fill)(Json::Value& object);
};

struct Folder {
    const char* name;
    // The loops over a folder visit all three entries, so a shorter list would leave null names
    // that they can't compare.
    Page pages[3];
};

void FillMemory(Json::Value& object) {
    unsigned long long bytes = 0;
    KStatus::m_status.getMemoryUsage(bytes);
    object["mem"] = Json::UInt64{bytes};
}

void FillNetwork(Json::Value& object) {
    unsigned long long sent = 0;
    unsigned long long received = 0;
    unsigned long long bandwidth = 0;
    // Reports the first adapter. If there is none, the call fails before it writes, and the zeros
    // above are reported.
    KStatus::m_status.getNetState(0, sent, received, bandwidth);
    object["net_send"] = Json::UInt64{sent};
    object["net_recv"] = Json::UInt64{received};
    object["net_band"] = Json::UInt64{bandwidth};
}

void FillCpu(Json::Value& object) {
    object["cpu"] = KStatus::m_status.getCpuUsage();
}

void FillVersion(Json::Value& object) {
    object["version"] = KBaseLib::GetLibInfo();
}

void FillLogLevel(Json::Value& object) {
    object["loglevel"] = KPrintLog::m_logger.GetLevel();
}

void FillLogFile(Json::Value& object) {
    object["logfile"] = KPrintLogAccess::CopyPrefix().c_str();
}

constexpr Folder kStatusFolder = {"status",
                                  {{"cpu", FillCpu}, {"mem", FillMemory}, {"net", FillNetwork}}};
constexpr Folder kLibraryFolder = {
    "libkmr", {{"version", FillVersion}, {"loglevel", FillLogLevel}, {"logfile", FillLogFile}}};
// This table feeds the listings only. A further folder also needs its own ServePage call from
// OnHttp before its pages can be fetched.
constexpr const Folder* kFolders[] = {&kStatusFolder, &kLibraryFolder};

// Gives "/status/" for the folder "status". The final slash keeps a path such as "/statusx" from
// counting as part of the folder.
std::string PathOf(const Folder& folder) {
    return std::string("/") + folder.name + "/";
}

void List(Json::Value& listing, const char* name, const char* type) {
    Json::Value& entry = listing.append(Json::objectValue);
    entry["name"] = name;
    entry["type"] = type;
}

/// The request being answered.
struct Exchange {
    void Reply(const char* contentType, std::string_view body) const {
        KStatusServer::ReplyHttp(session, request, kOk, contentType, body.data(),
                                 static_cast<int>(body.size()));
    }
    void ReplyJson(const char* contentType, const Json::Value& value) const {
        Reply(contentType, Json::FastWriter().write(value));
    }
    void Refuse(int code) const {
        KStatusServer::ReplyHttp(session, request, code, nullptr, nullptr, 0);
    }

    // Both members are references, so an Exchange must not outlive the call that was given the
    // session and the request.
    const KRef<KHttpSession>& session;
    const KHttp& request;
};

/// Returns 1 after replying, or 0 for a path outside the folder.
int ServePage(const Folder& folder, std::string_view path, const Exchange& exchange) {
    const std::string prefix = PathOf(folder);
    if (!StartsWith(path, prefix)) return 0;
    for (const Page& page : folder.pages) {
        // The rest of the path has to equal the name: "/status/cpu" leaves "cpu", while
        // "/status/cpu/" matches no page and gets the 404 below instead of being looked up as a
        // file.
        if (path.substr(prefix.size()) != page.name) continue;
        Json::Value object;
        page.fill(object);
        exchange.ReplyJson(kPageContentType, object);
        return 1;
    }
    exchange.Refuse(kNotFound);
    return 1;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

/// Whether the file really lies under the root, wherever links lead.
bool LiesUnder(const KStr& root, const KStr& fileName) {
    std::string folder = platform::FinalPath((root + "/").c_str());
    // back() needs at least one character, and an empty folder would become "/" and match nearly
    // any absolute path.
    if (folder.empty()) return false;
    // Without the final slash a root of /srv/www would also accept /srv/www2/a.txt.
    if (folder.back() != '/') folder += '/';
    return StartsWith(platform::FinalPath(fileName.c_str()), folder);
}

void ServeFile(const KStr& root, const KStr& path, const Exchange& exchange) {
    const KStr fileName = root + path;
    platform::RegularFile file(fileName.c_str());
    // A file outside the root gets the same answer as a missing one.
    if (!file.IsOpen() || !LiesUnder(root, fileName)) return exchange.Refuse(kNotFound);
    // The limit of 4 MiB is checked before the allocation, because the whole file is held in
    // memory for the reply.
    if (file.Size() > kMaxFileSize) return exchange.Refuse(kServerError);

    std::string content(static_cast<std::size_t>(file.Size()), '\0');
    if (!file.Read(content.data(), content.size())) return exchange.Refuse(kServerError);
    exchange.Reply(KHttp::GetFileMimeType(fileName.c_str()), content);
}

/// The URL without its scheme and host, if it has them.
std::string_view TargetOf(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (!EqualsNoCase(url.substr(0, kScheme.size()), kScheme)) return url;
    return url.substr(std::min(url.find('/', kScheme.size()), url.size()));
}

}  // namespace

int KStatusServer::SetDocRoot(const char* folder) {
    KMutexGuard guard(&m_lock);
    m_strDocRoot = folder;
    return 0;
}

// Returns a copy, so the caller can build a path and read a file while another thread changes the
// root.
KStr KStatusServer::CopyDocRoot() {
    KMutexGuard guard(&m_lock);
    return m_strDocRoot;
}

int KStatusServer::AddResHdl(const char* prefix, const KRef<KHttpHandler>& handler,
                             const char* type) {
    if (View(prefix).empty() || !handler || View(type).empty()) return -1;
    ResHdlItem item{prefix, handler, type};  // takes a replaced handler out of the lock

    KMutexGuard guard(&m_lock);
    if (const auto same = FindPrefix(prefix); same != m_handlers.end()) {
        // item now holds the old entry. Locals are destroyed in reverse order, so the guard
        // unlocks before item lets go of the handler; declaring them the other way round would
        // undo this.
        std::swap(*same, item);
        return 0;
    }
    // Keeps the list sorted from the longest prefix to the shortest, on which find_handler relies.
    // With "/api/v1" and "/x" stored, "/api" goes between them; a prefix goes behind others of its
    // own length.
    const auto shorter = std::find_if(m_handlers.begin(), m_handlers.end(), [&](const auto& other) {
        return other.prefix.length() < item.prefix.length();
    });
    m_handlers.insert(shorter, item);
    return 0;
}

int KStatusServer::DelResHdl(const char* prefix) {
    KRef<KHttpHandler> removed;  // outlives the lock
    KMutexGuard guard(&m_lock);
    const auto item = FindPrefix(prefix);
    if (item == m_handlers.end()) return -1;
    removed = item->handler;
    m_handlers.erase(item);
    return 0;
}

// The caller has to hold m_lock, and the iterator is good only until the list changes.
std::vector<ResHdlItem>::iterator KStatusServer::FindPrefix(const char* prefix) {
    return std::find_if(m_handlers.begin(), m_handlers.end(),
                        [prefix](const ResHdlItem& item) { return item.prefix == prefix; });
}

KRef<KHttpHandler> KStatusServer::find_handler(const KStr& path) {
    KMutexGuard guard(&m_lock);
    for (const ResHdlItem& item : m_handlers) {
        // The first match is the longest prefix, thanks to the order that AddResHdl keeps. The
        // comparison is by characters, so a handler for "/api" also gets "/apis".
        if (StartsWith(View(path), View(item.prefix))) return item.handler;
    }
    return nullptr;
}

int KStatusServer::Start(const char* ip, int port) {
    return m_server.AddServer(ip, port, this);
}

int KStatusServer::Stop() {
    // Released last, since the sessions and the listeners may be all that holds this server.
    decltype(m_handlers) handlers;
    decltype(m_sessions) sessions;
    {
        // The swaps empty both members under the lock, but the references live on in the locals
        // until DelAllServer has returned. An OnClose that comes meanwhile finds an empty set and
        // erases nothing.
        KMutexGuard guard(&m_lock);
        handlers.swap(m_handlers);
        sessions.swap(m_sessions);
    }
    return m_server.DelAllServer();
}

int KStatusServer::ReplyHttp(const KRef<KHttpSession>& session, const KHttp& request, int code,
                             const char* contentType, const char* body, int len) {
    // Only an explicit Keep-Alive, in upper or lower case, keeps the connection. A request without
    // the header is answered with "close", even under HTTP/1.1.
    const bool keepAlive = EqualsNoCase(Trim(request.GetHeader("Connection")), kKeepAlive);
    KHttp reply;
    reply.SetResponseLine("HTTP/1.1", code, KHttp::GetStatusStr(code));
    reply.SetHeader("Server", "KStatusServer/1.2");
    reply.SetHeader("Connection", keepAlive ? kKeepAlive : "close");
    reply.SetHeader("Content-Length", "0");
    reply.SetBody(body, len);
    // Refuse passes a null type along with its empty body, so this check also keeps the null away
    // from SetHeader.
    if (reply.GetBodyLen() > 0) reply.SetHeader("Content-Type", contentType);

    session->SendHttp(reply);
    // Has to follow SendHttp, so that the reply is among the output sent before the connection
    // closes.
    if (!keepAlive) KHttpSessionAccess::CloseWhenSent(*session);
    return 0;
}

int KStatusServer::OnConnect(const KRef<KHttpSession>& session, const char* /*ip*/, int /*port*/) {
    KHttpSessionAccess::WithConnection(*session, [](KNetEngine& engine, unsigned sid) {
        KNetEngineAccess::SetIdleLimit(engine, sid, kIdleLimitMs);
        return KNetEngineAccess::HoldInputAbove(engine, sid, kHeldReplies);
    });
    KMutexGuard guard(&m_lock);
    // The set holds a reference to the session until OnClose or Stop takes it out.
    m_sessions.insert(session);
    return 0;
}

int KStatusServer::OnClose(const KRef<KHttpSession>& session) {
    KMutexGuard guard(&m_lock);
    m_sessions.erase(session);
    return 0;
}

int KStatusServer::OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) {
    // The replies to the requests before a message that the session could not read are the peer's
    // due. A peer's response may read the same, and it ends the connection too.
    if (KHttpSessionAccess::IsParseError(msg)) {
        KHttpSessionAccess::CloseWhenSent(*session);
        return -1;
    }
    const std::string_view target = TargetOf(msg.GetUrl());
    // A response, or a target without a leading slash, ends the connection at once and gets no
    // reply.
    if (!msg.IsRequest() || !StartsWith(target, "/")) {
        session->Close();
        return -1;
    }
    const std::size_t mark = target.find('?');
    // "/a?x=1" gives the path "/a" and the query "x=1". Without a question mark, mark is npos and
    // substr takes the whole target.
    const KStr path = ToStr(target.substr(0, mark));
    const KStr query = mark != std::string_view::npos ? ToStr(target.substr(mark + 1)) : KStr();

    // Registered handlers come first and can therefore hide built-in pages: one for "/" matches
    // every path that gets this far.
    if (const KRef<KHttpHandler> handler = find_handler(path)) return handler->OnHttp(session, msg);
    if (handle_dir(path, query, session, msg) || handle_status(path, query, session, msg) ||
        handle_libkmr(path, query, session, msg)) {
        return 1;
    }

    const Exchange exchange{session, msg};
    // On Windows a colon names a drive, a device or a stream within a file.
    if (Contains(target, "../") || Contains(target, "..\\") || Contains(View(path), ":")) {
        exchange.Refuse(kNotFound);
    } else {
        ServeFile(CopyDocRoot(), path, exchange);
    }
    return 0;
}

int KStatusServer::handle_dir(const KStr& path, const KStr& /*query*/,
                              const KRef<KHttpSession>& session, const KHttp& request) {
    Json::Value listing;
    if (path == "/") {
        for (const Folder* folder : kFolders) List(listing, folder->name, kFolderType);
        // Held just for this block, so the reply below is sent without the lock.
        KMutexGuard guard(&m_lock);
        for (const auto& item : m_handlers) List(listing, item.prefix.c_str(), item.type.c_str());
    }
    for (const Folder* folder : kFolders) {
        const std::string own = PathOf(*folder);
        // Accepts the folder with or without its final slash: "/status" becomes "/status/" in the
        // second comparison.
        if (path != own.c_str() && path + "/" != own.c_str()) continue;
        for (const Page& page : folder->pages) List(listing, page.name, kPageType);
    }
    // An empty listing means that the path is no folder, and 0 lets OnHttp go on to the pages.
    if (listing.empty()) return 0;
    Exchange{session, request}.ReplyJson(kFolderType, listing);
    return 1;
}

int KStatusServer::handle_status(const KStr& path, const KStr& /*query*/,
                                 const KRef<KHttpSession>& session, const KHttp& request) {
    return ServePage(kStatusFolder, View(path), {session, request});
}

int KStatusServer::handle_libkmr(const KStr& path, const KStr& /*query*/,
                                 const KRef<KHttpSession>& session, const KHttp& request) {
    return ServePage(kLibraryFolder, View(path), {session, request});
}

}  // namespace kmr

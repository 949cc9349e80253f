#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <kmr/KHttp.h>

#include "base/Text.h"

namespace kmr {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kFieldSeparator = ": ";
constexpr std::string_view kSpace = " ";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kDigits = "0123456789";
constexpr char kContentLength[] = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::size_t kMaxKeptCapacity = 1024;
/// A reset message keeps the room of a body up to this size, so that a host that answers with
/// pooled messages allocates nothing for bodies of a usual size.
constexpr std::size_t kKeptBodyRoom = 4 << 10;
/// Headers with up to this many fields are put in order without allocating.
constexpr std::size_t kUsualFieldCount = 32;

constexpr std::pair<std::string_view, const char*> kMimeTypes[] = {
    {"txt", "text/plain"},     {"xml", "text/xml"},   {"htm", "text/html"},
    {"html", "text/html"},     {"css", "text/css"},   {"javascript", "text/javascript"},
    {"js", "text/javascript"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
    {"png", "image/png"},      {"gif", "image/gif"},
};

constexpr std::pair<int, const char*> kReasonPhrases[] = {
    {100, "Continue"},
    {200, "OK"},
    {300, "Multiple Choises"},  // peers may rely on this spelling
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

/// The text of a number.
class Decimal {
public:
    explicit Decimal(int value)
        : m_nLength(std::to_chars(m_digits, std::end(m_digits), value).ptr - m_digits) {}

    std::string_view Text() const { return {m_digits, m_nLength}; }

private:
    char m_digits[11];
    std::size_t m_nLength;
};

/// Keeps a small buffer for the next message, but not a large one for the life of a connection.
void Empty(std::string& text) {
    if (text.capacity() > kMaxKeptCapacity) std::string().swap(text);
    text.clear();
}

/// The line at `start` without its line end; nothing when a lone CR or LF comes first. Lines are
/// short, and most are read byte by byte faster than with a library call.
std::optional<std::string_view> LineAt(const char* start) {
    const char* end = start;
    while (*end != '\r' && *end != '\n' && *end != '\0') ++end;
    if (end[0] != '\r' || end[1] != '\n') return std::nullopt;
    return std::string_view(start, end - start);
}

int LengthWithLineEnd(std::string_view line) {
    return static_cast<int>(line.size() + kLineEnd.size());
}

/// A space or a tab.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
    return text.substr(std::find_if_not(text.begin(), text.end(), IsBlank) - text.begin());
}

std::string_view TakeWord(std::string_view& text) {
    text = SkipBlanks(text);
    const std::string_view word =
        text.substr(0, std::find_if(text.begin(), text.end(), IsBlank) - text.begin());
    text.remove_prefix(word.size());
    return word;
}

/// How many of the first `limit` bytes of `data` come before a CR or a NUL; `limit` may be npos
/// for a text that ends at a NUL.
std::size_t SpanBeforeCrOrNul(const char* data, std::size_t limit) {
    if (limit == std::string_view::npos) return std::strcspn(data, "\r");
    const void* cr = std::memchr(data, kLineEnd[0], limit);
    const std::size_t span =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : limit;
    const void* nul = std::memchr(data, '\0', span);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : span;
}

std::string_view BodyBytes(const char* data, int len) {
    return len < 0 ? std::string_view(data) : std::string_view(data, len);
}

}  // namespace

void KHttp::Reset() {
    m_nFlag = kKeepContentLength;
    m_nEndMatched = 0;
    m_bRequest = false;
    m_nStatus = 0;
    m_fields.Clear();
    for (std::string* text :
         {&m_strPending, &m_strMethod, &m_strUrl, &m_strVersion, &m_strReason}) {
        Empty(*text);
    }
    m_body.Clear(kKeptBodyRoom);
}

int KHttp::ParseHeader(const char* data, int len) {
    const bool failedBefore = m_nEndMatched == kHeaderEnd.size();
    if (!data || failedBefore) return -1;

    const std::size_t taken = FindHeaderEnd(data, len < 0 ? std::string_view::npos : len);
    const bool complete = m_nEndMatched == kHeaderEnd.size();
    // A header that arrives in one piece is read where it lies.
    if (!complete || !m_strPending.empty()) m_strPending.append(data, taken);
    if (!complete) return 0;
    if (!ParseLines(m_strPending.empty() ? data : m_strPending.data())) return -1;

    Empty(m_strPending);
    m_nEndMatched = 0;
    return static_cast<int>(taken);
}

int KHttp::ParseHeader(const KStr& data) {
    return ParseHeader(View(data).data(), data.length());
}

/// Looks at no byte beyond the header and at each only a few times, so that neither tiny pieces nor
/// a piece full of pipelined messages cost more than linear time. Returns the number of bytes
/// taken.
std::size_t KHttp::FindHeaderEnd(const char* data, std::size_t limit) {
    // A header that arrives whole, as most do, is found line end by line end.
    if (m_nEndMatched == 0 && limit != std::string_view::npos) {
        for (std::size_t at = 0; limit - at >= kHeaderEnd.size(); ++at) {
            const void* cr =
                std::memchr(data + at, kHeaderEnd[0], limit - at - (kHeaderEnd.size() - 1));
            if (!cr) break;
            at = static_cast<const char*>(cr) - data;
            if (data[at + 1] != kHeaderEnd[1] || data[at + 2] != kHeaderEnd[2] ||
                data[at + 3] != kHeaderEnd[3]) {
                continue;
            }
            const std::size_t taken = at + kHeaderEnd.size();
            // A NUL before the end is left to the look below, which stops there.
            if (std::memchr(data, '\0', taken)) break;
            m_nEndMatched = kHeaderEnd.size();
            return taken;
        }
    }
    std::size_t matched = m_nEndMatched;
    std::size_t taken = 0;
    while (matched < kHeaderEnd.size() && taken < limit) {
        // Most bytes lie in lines, where only a CR could begin the end.
        if (matched == 0) taken += SpanBeforeCrOrNul(data + taken, limit - taken);
        if (taken == limit || data[taken] == '\0') break;
        const char c = data[taken++];
        if (c == kHeaderEnd[matched]) {
            ++matched;
        } else {
            matched = c == kHeaderEnd[0] ? 1 : 0;
        }
    }
    m_nEndMatched = matched;
    return taken;
}

/// Reads a complete header, which ends with its empty line and holds no NUL.
bool KHttp::ParseLines(const char* header) {
    m_bLengthParsed = false;
    for (int length = ParseFirstLine(header); length >= 0; length = ParseHeadLine(header)) {
        header += length;
        if (header[0] == kLineEnd[0] && header[1] == kLineEnd[1]) return true;
    }
    return false;
}

int KHttp::parse_first_line(char* line) {
    return ParseFirstLine(line);
}

int KHttp::parse_head_line(char* line) {
    return ParseHeadLine(line);
}

int KHttp::ParseFirstLine(const char* line) {
    const auto text = LineAt(line);
    if (!text) return -1;

    std::string_view rest = *text;
    const std::string_view first = TakeWord(rest);
    if (first.empty()) return -1;
    m_bRequest = first.find('/') == std::string_view::npos;

    std::string_view second = TakeWord(rest);
    std::string_view third = SkipBlanks(rest);
    if (m_bRequest && third.empty()) std::swap(second, third);
    // Some servers send no reason phrase.
    if ((m_bRequest ? third : second).empty()) return -1;

    if (m_bRequest) {
        m_strMethod = first;
        m_strUrl = second;
        m_strVersion = third;
    } else {
        m_strVersion = first;
        m_nStatus = ParseInt(second);
        m_strReason = third;
    }
    return LengthWithLineEnd(*text);
}

int KHttp::ParseHeadLine(const char* line) {
    // A peer or a proxy before it that reads the name otherwise, or that decodes a transfer
    // coding where only "Content-Length" frames the body, would find the end of the message
    // elsewhere and take the rest for a message of its own. So the name holds no blank, and the
    // line no lone CR or LF.
    std::size_t colon = 0;
    for (char c = line[0]; c != ':'; c = line[++colon]) {
        if (IsBlank(c) || c == '\r' || c == '\n' || c == '\0') return -1;
    }
    const auto rest = LineAt(line + colon + 1);
    if (!rest) return -1;
    const std::string_view name(line, colon);
    if (EqualsNoCase(name, kTransferEncoding)) return -1;
    const std::string_view value = Trim(*rest);
    if (EqualsNoCase(name, kContentLength) && !AcceptLength(value)) return -1;
    m_fields.Store(name, value);
    return static_cast<int>(colon + 1) + LengthWithLineEnd(*rest);
}

/// Whether a "Content-Length" leaves the end of the body clear. Where a peer and a proxy before it
/// could read it differently, the one would take part of a body for a request of its own.
bool KHttp::AcceptLength(std::string_view value) {
    const bool digits =
        !value.empty() && value.find_first_not_of(kDigits) == std::string_view::npos;
    if (!digits) return false;
    return !std::exchange(m_bLengthParsed, true) || View(GetHeader(kContentLength)) == value;
}

int KHttp::SetRequestLine(const char* method, const char* url, const char* version) {
    // Copied first, as one argument may point into the field that another replaces.
    std::string newUrl(View(url));
    std::string newVersion(View(version));
    if (method) m_strMethod = method;
    if (url) m_strUrl = std::move(newUrl);
    if (version) m_strVersion = std::move(newVersion);
    m_bRequest = true;
    return 0;
}

int KHttp::SetResponseLine(const char* version, int status, const char* reason) {
    std::string newReason(View(reason));  // it may point into the version
    if (version) m_strVersion = version;
    if (reason) m_strReason = std::move(newReason);
    m_nStatus = status;
    m_bRequest = false;
    return 0;
}

const char* KHttp::GetHeader(const char* name) const {
    const char* value = name ? m_fields.Find(name) : nullptr;
    return value ? value : "";
}

bool KHttp::IsHeader(const char* name) const {
    return name && m_fields.Find(name);
}

int KHttp::SetHeader(const char* name, const char* value) {
    if (!name) return -1;
    m_fields.Store(name, View(value));
    return 0;
}

/// The length of what WriteHeader() writes.
std::size_t KHttp::HeaderLength() const {
    const std::size_t startLine =
        m_bRequest ? m_strMethod.size() + m_strUrl.size() + m_strVersion.size()
                   : m_strVersion.size() + Decimal(m_nStatus).Text().size() + m_strReason.size();
    std::size_t length = startLine + 2 * kSpace.size() + kLineEnd.size();
    for (std::size_t i = 0; i < m_fields.Count(); ++i) {
        length += m_fields.Name(i).size() + kFieldSeparator.size() + m_fields.Value(i).size() +
                  kLineEnd.size();
    }
    return length + kLineEnd.size();
}

/// Writes the header text, HeaderLength() bytes, to `out` and returns where it ends.
char* KHttp::WriteHeader(char* out) const {
    const auto put = [&out](std::string_view piece) {
        out = std::copy(piece.begin(), piece.end(), out);
    };
    const auto putLine = [&put](const auto&... pieces) {
        (put(pieces), ...);
        put(kLineEnd);
    };
    if (m_bRequest) {
        putLine(m_strMethod, kSpace, m_strUrl, kSpace, m_strVersion);
    } else {
        putLine(m_strVersion, kSpace, Decimal(m_nStatus).Text(), kSpace, m_strReason);
    }
    std::array<std::uint32_t, kUsualFieldCount> usual;
    std::vector<std::uint32_t> many(m_fields.Count() > usual.size() ? m_fields.Count() : 0);
    std::uint32_t* const order = many.empty() ? usual.data() : many.data();
    m_fields.SortByName(order);
    for (std::size_t i = 0; i < m_fields.Count(); ++i) {
        putLine(m_fields.Name(order[i]), kFieldSeparator, m_fields.Value(order[i]));
    }
    put(kLineEnd);
    return out;
}

int KHttp::OutputHeader(KStr* out) const {
    if (!out) return -1;
    const std::size_t length = HeaderLength();
    KStrAccess::Assign(*out, {});
    WriteHeader(KStrAccess::Extend(*out, length));
    return out->length();
}

int KHttp::OutputHeader(char* buffer, int size) const {
    const std::size_t length = HeaderLength();
    if (!buffer || size <= 0 || length >= static_cast<std::size_t>(size)) return -1;
    *WriteHeader(buffer) = '\0';
    return static_cast<int>(length);
}

KStr KHttp::OutputHeader() const {
    KStr text;
    OutputHeader(&text);
    return text;
}

int KHttp::SetBody(const char* data, int len) {
    if (!data || len == 0) return 0;
    m_body.Assign(BodyBytes(data, len));
    UpdateContentLength();
    return 0;
}

int KHttp::AppendBody(const char* data, int len) {
    if (!data || len == 0) return 0;
    m_body.Append(BodyBytes(data, len));
    UpdateContentLength();
    return 0;
}

int KHttp::SetBodyLen(int len) {
    if (len < 0) return -1;
    m_body.Resize(static_cast<std::size_t>(len));
    UpdateContentLength();
    return 0;
}

void KHttp::UpdateContentLength() {
    if (m_nFlag & kKeepContentLength) m_fields.Store(kContentLength, Decimal(GetBodyLen()).Text());
}

const char* KHttp::GetFileMimeType(const char* name) {
    const std::string_view file = View(name);
    const std::string_view extension = file.substr(file.rfind('.') + 1);
    for (const auto& [known, type] : kMimeTypes) {
        if (EqualsNoCase(extension, known)) return type;
    }
    return "application/octet-stream";
}

const char* KHttp::GetStatusStr(int code) {
    for (const auto& [known, phrase] : kReasonPhrases) {
        if (code == known) return phrase;
    }
    return "unknown";
}

}  // namespace kmr

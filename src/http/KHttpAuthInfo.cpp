/*
 * Reads, builds and checks the Basic and Digest challenges and credentials that HTTP messages
 * carry in their headers. One KHttpAuthInfo serves both sides, and its m_nKind decides how
 * Output() writes it and how CheckAuthor() judges it. A client parses a challenge, then calls
 * SetDigestAuthor() on the same object, which takes the realm, nonce and qop from there, and
 * outputs the result. A server outputs a challenge, parses the credentials that come back and
 * calls CheckAuthor(), which for Digest also needs the request method that GetHeaderAuth() fills
 * in.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <kmr/KBase64.h>
#include <kmr/KHttp.h>
#include <kmr/KHttpAuthInfo.h>
#include <kmr/KMD5.h>

#include "base/Text.h"
#include "platform/Random.h"

namespace kmr {
namespace {

constexpr char kChallengeHeader[] = "WWW-Authenticate";
constexpr char kCredentialsHeader[] = "Authorization";
constexpr std::string_view kBasic = "Basic";
constexpr std::string_view kDigest = "Digest";
constexpr std::string_view kQopAuth = "auth";

// Used for reading only: a parameter added here is parsed, but the Format functions below must
// also be taught to write it.
constexpr std::pair<std::string_view, KStr KHttpAuthInfo::*> kDigestParams[] = {
    {"username", &KHttpAuthInfo::m_strUsername}, {"realm", &KHttpAuthInfo::m_strRealm},
    {"nonce", &KHttpAuthInfo::m_strNonce},       {"uri", &KHttpAuthInfo::m_strUri},
    {"qop", &KHttpAuthInfo::m_strQop},           {"nc", &KHttpAuthInfo::m_strNc},
    {"cnonce", &KHttpAuthInfo::m_strCnonce},     {"response", &KHttpAuthInfo::m_strResponse},
    {"opaque", &KHttpAuthInfo::m_strOpaque},
};

/// A C string that is never null.
template <class Text>
const char* CStr(const Text& text) {
    return View(text).data();
}

const char* SkipSpace(const char* text) {
    return text + std::strspn(text, " \t\r\n");
}

/// Whether a backslash before `c` in a quoted value escapes it.
bool IsEscaped(char c) {
    return c == '"' || c == '\\';
}

/// Reads a quoted value from just after its opening quote. Returns the position of the closing
/// quote, or null when there is none.
const char* ReadQuoted(const char* at, KStr& value) {
    for (;;) {
        const std::size_t length = std::strcspn(at, "\"\\");
        KStrAccess::Append(value, {at, length});
        at += length;
        if (*at != '\\') return *at == '"' ? at : nullptr;
        const bool escape = IsEscaped(at[1]);
        KStrAccess::Append(value, {at + (escape ? 1 : 0), 1});
        at += escape ? 2 : 1;
    }
}

/// Whether the text would end the line of the header that carries it.
bool HoldsLineEnd(const KStr& text) {
    return View(text).find_first_of("\r\n") != std::string_view::npos;
}

/// Whether the text is an RFC 9110 token, the only form that a bare parameter value may take.
/// Anything else, a blank, comma, quote or equals sign among them, would let a peer that offered
/// the value add parameters of its own to the header that carries it.
bool IsToken(const KStr& text) {
    constexpr char kTokenBytes[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
        "!#$%&'*+-.^_`|~";
    return text.countaccept(kTokenBytes) == text.length();
}

/// The lower-case MD5 of the parts with colons between them.
KStr HashJoined(std::initializer_list<std::string_view> parts) {
    KMD5 md5;
    for (const std::string_view& part : parts) {
        // Comparing addresses finds the first part, so two parts hash as a:b and a single part
        // gets no colon.
        if (&part != parts.begin()) md5.Update(":", 1);
        md5.Update(part.data(), static_cast<int>(part.size()));
    }
    KStr hex;
    md5.Final(&hex);
    hex.tolower();
    return hex;
}

/// Takes as long wherever the texts differ, so that a peer cannot guess a secret byte by byte.
bool EqualSecrets(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    int difference = 0;
    // The OR keeps every bit that differed at some position, so the loop needs no early exit.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

// Looks for an item in a comma-separated list, ignoring case and blanks around the items. In
// "auth-int, auth" the first round drops nine characters, and " auth" then matches once trimmed.
bool ListIncludes(std::string_view list, std::string_view item) {
    while (!list.empty()) {
        const std::string_view first = list.substr(0, list.find(','));
        if (EqualsNoCase(Trim(first), item)) return true;
        // The last item has no comma after it, so the extra one must not reach past the end of the
        // list.
        list.remove_prefix(std::min(first.size() + 1, list.size()));
    }
    return false;
}

// Reads the first parameter only. A challenge without a realm still gives 0 and leaves the realm
// empty.
int ParseBasicChallenge(const char* text, KHttpAuthInfo& info) {
    info.m_nKind = KHttpAuthInfo::kBasicChallenge;
    KStr name;
    KStr value;
    KHttpAuthInfo::ReadParam(text, &name, &value);
    if (name == "realm") info.m_strRealm = value;
    return 0;
}

int ParseBasicCredentials(const char* text, KHttpAuthInfo& info) {
    info.m_nKind = KHttpAuthInfo::kBasicCredentials;
    const KStr decoded = KBase64::Decode(KStr::trim(text));
    const std::string_view pair = View(decoded);
    // The first colon separates the two, so a password may hold colons but a user name may not:
    // "bob:a:b" gives the user bob and the password a:b.
    const std::size_t colon = pair.find(':');
    if (colon == std::string_view::npos) return -1;
    info.m_strUsername = ToStr(pair.substr(0, colon));
    info.m_strPassword = ToStr(pair.substr(colon + 1));
    return 0;
}

// Goes through the parameters until none is left; unknown names are skipped, and of a repeated one
// the last value wins. The result may be above zero on success, as blanks after a final comma
// count as consumed, so callers test for a negative one.
int ParseDigestParams(const char* text, KHttpAuthInfo& info) {
    KStr name;
    KStr value;
    for (;;) {
        const int consumed = KHttpAuthInfo::ReadParam(text, &name, &value);
        if (consumed <= 0 || name.empty()) return consumed;
        text += consumed;
        for (const auto& [known, field] : kDigestParams) {
            if (View(name) == known) info.*field = value;
        }
    }
}

// Gives -1 for any other header name or scheme. The kind is set before the parameters are read, so
// it stays set when they turn out malformed.
int ParseHeaderValue(std::string_view name, const char* value, KHttpAuthInfo& info) {
    const bool challenge = EqualsNoCase(name, kChallengeHeader);
    if (!challenge && !EqualsNoCase(name, kCredentialsHeader)) return -1;

    if (StartsWith(value, kBasic)) {
        value += kBasic.size();
        return challenge ? ParseBasicChallenge(value, info) : ParseBasicCredentials(value, info);
    }
    if (!StartsWith(value, kDigest)) return -1;
    info.m_nKind = challenge ? KHttpAuthInfo::kDigestChallenge : KHttpAuthInfo::kDigestCredentials;
    return ParseDigestParams(value + kDigest.size(), info);
}

/// A quoted-string. A backslash that no quote, backslash or end follows stays single, as peers
/// that read no escapes expect in names such as "DOMAIN\user".
KStr Quoted(const KStr& text) {
    const std::string_view plain = View(text);
    KStr quoted("\"");
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        // A backslash at the end must be doubled, or it would escape the closing quote. Two
        // backslashes before a "b" become three, which ReadQuoted() turns back into two.
        const bool lastOrEscaping = i + 1 == plain.size() || IsEscaped(plain[i + 1]);
        if (c == '"' || (c == '\\' && lastOrEscaping)) quoted.append("\\", 1);
        quoted.append(&c, 1);
    }
    return quoted + "\"";
}

KStr FormatDigestChallenge(const KHttpAuthInfo& info) {
    KStr text = "Digest realm=" + Quoted(info.m_strRealm);
    if (!info.m_strQop.empty()) text += ", qop=" + Quoted(info.m_strQop);
    return text + ", nonce=" + Quoted(info.m_strNonce) + ", opaque=" + Quoted(info.m_strOpaque);
}

// The qop and nc go out without quotes, which is why Output() checks the form of these two.
KStr FormatDigestCredentials(const KHttpAuthInfo& info) {
    KStr text = "Digest username=" + Quoted(info.m_strUsername);
    text += ", realm=" + Quoted(info.m_strRealm);
    text += ", uri=" + Quoted(info.m_strUri);
    text += ", nonce=" + Quoted(info.m_strNonce);
    if (!info.m_strQop.empty()) {
        text += ", qop=" + info.m_strQop + ", nc=" + info.m_strNc;
        text += ", cnonce=" + Quoted(info.m_strCnonce);
    }
    text += ", response=" + Quoted(info.m_strResponse);
    return text + ", opaque=" + Quoted(info.m_strOpaque);
}

}  // namespace

void KHttpAuthInfo::Reset() {
    *this = KHttpAuthInfo();
}

// Fills a fresh object first, so no field of an earlier header survives, the method and the nc
// included. A failed parse replaces the old content too, with whatever was read until then.
int KHttpAuthInfo::Parse(const char* name, const char* value) {
    KHttpAuthInfo parsed;
    const int result = ParseHeaderValue(View(name), SkipSpace(CStr(value)), parsed);
    *this = std::move(parsed);
    return result;
}

int KHttpAuthInfo::Parse(const KStr& name, const KStr& value) {
    return Parse(CStr(name), CStr(value));
}

// Reads one parameter and the comma after it, and returns how many characters that took, or -1 for
// an empty name or an unclosed quote. From realm="a", nonce=b it takes 10, and the next call
// starts at the blank. With no equals sign left, the name is empty and the value untouched.
int KHttpAuthInfo::ReadParam(const char* text, KStr* name, KStr* value) {
    name->assign("");
    const char* const start = CStr(text);
    const char* at = SkipSpace(start);
    const char* const equals = std::strchr(at, '=');
    if (!equals) return static_cast<int>(at - start);
    if (equals == at) return -1;
    *name = KStr(at, static_cast<int>(equals - at));

    if (equals[1] == '"') {
        KStr unquoted("");
        at = ReadQuoted(equals + 2, unquoted);
        if (!at) return -1;
        *value = std::move(unquoted);
        ++at;
    } else {
        at = equals + 1;
        const std::size_t length = std::strcspn(at, ", \t\r\n");
        *value = ToStr({at, length});
        at += length;
    }

    at = SkipSpace(at);
    if (*at == ',') ++at;
    return static_cast<int>(at - start);
}

// Writes to `name` and `value` only on success; a kind that was never set gives -1.
int KHttpAuthInfo::Output(KStr* name, KStr* value) const {
    KStr text;
    switch (m_nKind) {
        case kBasicChallenge:
            text = "Basic realm=" + Quoted(m_strRealm);
            break;
        case kBasicCredentials:
            text = "Basic " + KBase64::Encode(m_strUsername + ":" + m_strPassword);
            break;
        case kDigestChallenge:
            text = FormatDigestChallenge(*this);
            break;
        case kDigestCredentials:
            text = FormatDigestCredentials(*this);
            break;
        default:
            return -1;
    }
    // A line end would let a field add header lines of its own.
    if (HoldsLineEnd(text)) return -1;
    // Without a qop, the nc is not written, whatever a challenge or the caller left in it.
    const bool bareFields = m_nKind == kDigestCredentials && !m_strQop.empty();
    if (bareFields && !(IsToken(m_strQop) && IsToken(m_strNc))) return -1;
    *value = std::move(text);
    const bool challenge = m_nKind == kBasicChallenge || m_nKind == kDigestChallenge;
    *name = challenge ? kChallengeHeader : kCredentialsHeader;
    return 0;
}

int KHttpAuthInfo::SetBasicAuthen(const char* realm) {
    m_nKind = kBasicChallenge;
    m_strRealm = CStr(realm);
    return 0;
}

int KHttpAuthInfo::SetBasicAuthen(const KStr& realm) {
    return SetBasicAuthen(CStr(realm));
}

int KHttpAuthInfo::SetBasicAuthor(const char* user, const char* password) {
    m_nKind = kBasicCredentials;
    m_strUsername = CStr(user);
    m_strPassword = CStr(password);
    return 0;
}

int KHttpAuthInfo::SetBasicAuthor(const KStr& user, const KStr& password) {
    return SetBasicAuthor(CStr(user), CStr(password));
}

// An empty or null nonce is replaced by a random one, but only a null opaque is; an empty opaque
// stays empty.
int KHttpAuthInfo::SetDigestAuthen(const char* realm, const char* qop, const char* nonce,
                                   const char* opaque) {
    m_nKind = kDigestChallenge;
    m_strRealm = CStr(realm);
    m_strQop = CStr(qop);
    m_strNonce = View(nonce).empty() ? GenerateRandStr() : nonce;
    m_strOpaque = opaque ? opaque : GenerateRandStr();
    return 0;
}

// CStr() turns an empty text into a non-null pointer, so this overload never generates the opaque.
int KHttpAuthInfo::SetDigestAuthen(const KStr& realm, const KStr& qop, const KStr& nonce,
                                   const KStr& opaque) {
    return SetDigestAuthen(CStr(realm), CStr(qop), CStr(nonce), CStr(opaque));
}

// Answers the challenge that this object holds. The qop, nc and cnonce must be settled before the
// response is computed at the end, as GenerateDigest() reads them from the fields.
int KHttpAuthInfo::SetDigestAuthor(const char* user, const char* password, const char* method,
                                   const char* uri, const char* nc, const char* cnonce) {
    const KStr ha1 = GenerateHA1(user, m_strRealm.c_str(), password);
    m_nKind = kDigestCredentials;
    m_strUsername = CStr(user);
    m_strMethod = CStr(method);
    m_strUri = CStr(uri);

    // A challenge may offer several qop values, but credentials name the one that was used.
    const std::string_view offered = View(m_strQop);
    // Only a text longer than "auth" can be a list that includes it: "auth,auth-int" is cut down
    // to "auth".
    if (offered.size() > kQopAuth.size() && ListIncludes(offered, kQopAuth)) {
        m_strQop = ToStr(kQopAuth);
    }
    if (!View(nc).empty()) {
        m_strNc = nc;
    } else if (!m_strQop.empty()) {
        // Goes on from the stored count, so repeated calls on one object number their requests
        // upwards; a new Parse() starts over.
        m_strNc.assignfmt("%08lld", m_strNc.asInt() + 1LL);
    }
    if (!View(cnonce).empty()) {
        m_strCnonce = cnonce;
    } else if (!m_strQop.empty()) {
        m_strCnonce = GenerateRandStr();
    }
    m_strResponse = GenerateDigest(ha1);
    return 0;
}

int KHttpAuthInfo::SetDigestAuthor(const KStr& user, const KStr& password, const KStr& method,
                                   const KStr& uri, const KStr& nc, const KStr& cnonce) {
    return SetDigestAuthor(CStr(user), CStr(password), CStr(method), CStr(uri), CStr(nc),
                           CStr(cnonce));
}

KStr KHttpAuthInfo::GenerateRandStr() {
    char bytes[16];
    // There is no way to report the failure, and going on would hand out a guessable nonce.
    if (!platform::FillRandom(bytes, sizeof(bytes))) std::abort();
    // Hashing turns the raw bytes into 32 hex digits, which fit in a header and a C string.
    return HashJoined({{bytes, sizeof(bytes)}});
}

KStr KHttpAuthInfo::GenerateHA1(const char* user, const char* realm, const char* password) {
    return HashJoined({View(user), View(realm), View(password)});
}

KStr KHttpAuthInfo::GenerateHA1(const KStr& user, const KStr& realm, const KStr& password) {
    return GenerateHA1(CStr(user), CStr(realm), CStr(password));
}

// Hashes the secret half `ha1` with the request half made of method and uri. The nc, cnonce and
// qop take part only when the qop is "auth"; otherwise the shorter form with the nonce alone is
// used.
KStr KHttpAuthInfo::GenerateDigest(const char* ha1) const {
    const KStr ha2 = HashJoined({View(m_strMethod), View(m_strUri)});
    if (!EqualsNoCase(View(m_strQop), kQopAuth)) {
        return HashJoined({View(ha1), View(m_strNonce), View(ha2)});
    }
    return HashJoined(
        {View(ha1), View(m_strNonce), View(m_strNc), View(m_strCnonce), View(m_strQop), View(ha2)});
}

KStr KHttpAuthInfo::GenerateDigest(const KStr& ha1) const {
    return GenerateDigest(CStr(ha1));
}

// For Basic, `secret` is the password. For Digest it may be the password or the result of
// GenerateHA1(), so that a server can store the hash alone.
bool KHttpAuthInfo::CheckAuthor(const char* user, const char* secret) const {
    if (View(m_strUsername) != View(user)) return false;
    if (m_nKind == kBasicCredentials) return EqualSecrets(View(m_strPassword), View(secret));
    if (m_nKind != kDigestCredentials) return false;

    const auto answers = [this](const char* ha1) {
        return EqualSecrets(View(m_strResponse), View(GenerateDigest(ha1)));
    };
    // Takes the secret as a finished hash first, and hashes it as a password only if that does not
    // match.
    return answers(secret) || answers(GenerateHA1(user, m_strRealm.c_str(), secret).c_str());
}

bool KHttpAuthInfo::CheckAuthor(const KStr& user, const KStr& secret) const {
    return CheckAuthor(CStr(user), CStr(secret));
}

// A challenge goes before credentials. With neither header, `info` stays as it was and the result
// is -1.
int KHttp::GetHeaderAuth(KHttpAuthInfo* info) const {
    if (const char* challenge = GetHeader(kChallengeHeader); *challenge) {
        return info->Parse(kChallengeHeader, challenge);
    }
    const char* credentials = GetHeader(kCredentialsHeader);
    if (!*credentials) return -1;
    const int result = info->Parse(kCredentialsHeader, credentials);
    // Must follow Parse(), which replaces the whole object and would drop the method.
    info->m_strMethod = GetMethod();
    return result;
}

// Leaves the message unchanged when Output() refuses the fields.
int KHttp::SetHeaderAuth(const KHttpAuthInfo& info) {
    KStr name;
    KStr value;
    return info.Output(&name, &value) < 0 ? -1 : SetHeader(name.c_str(), value.c_str());
}

}  // namespace kmr

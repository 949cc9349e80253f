#pragma once

#include <kmr/KStr.h>

namespace kmr {

/// One Basic or Digest authentication header (RFC 2617, with MD5), for one thread at a time: the
/// challenge of a server in "WWW-Authenticate", or the credentials of a client in "Authorization".
///
///     server: info.SetDigestAuthen(realm, "auth", nullptr, nullptr); reply.SetHeaderAuth(info);
///     client: reply.GetHeaderAuth(&info);
///             info.SetDigestAuthor(user, password, "GET", url, nullptr, nullptr);
///             request.SetHeaderAuth(info);
///     server: request.GetHeaderAuth(&info); info.CheckAuthor(user, password);
///
/// A null text is empty unless an operation says otherwise; a KStr never counts as null. The
/// operations that fill the record return 0 and leave the fields that they don't name alone.
class KMR_API KHttpAuthInfo {
public:
    /// The values of m_nKind.
    enum Kind : int {
        kNone = 0,
        kBasicChallenge = 1,
        kBasicCredentials = 2,
        kDigestChallenge = 3,
        kDigestCredentials = 4,
    };

    /// Empties the record.
    void Reset();

    /// Replaces the record by what a header says. The scheme and the parameter names are
    /// case-sensitive, and unknown parameters are skipped. Returns 0 or more, or -1 for another
    /// header, another scheme or a malformed value, of which the part before the flaw is kept.
    int Parse(const char* name, const char* value);
    int Parse(const KStr& name, const KStr& value);
    /// Reads one `name=value` or `name="value"` and the comma after it. In a quoted value a
    /// backslash before a double quote or a backslash stands for that character, and any other
    /// backslash for itself. Returns the number of characters consumed, or -1 for an empty name or
    /// an unclosed quote.
    /// When no parameter is left, `*name` is empty and only white space is consumed.
    static int ReadParam(const char* text, KStr* name, KStr* value);
    /// Gives the name and the value of the header. A quoted field escapes its double quotes, and
    /// each backslash that ReadParam() would otherwise take for an escape; other fields are written
    /// as they are. Returns 0, or -1 and changes nothing when m_nKind names no header, when a
    /// field that it writes holds a CR or LF, which would end the header's line, or when the qop or
    /// nc of credentials with a qop, both written without quotes, is not a token (letters, digits
    /// and "!#$%&'*+-.^_`|~"): a challenge that offered "x, username=..." cannot add to the answer.
    int Output(KStr* name, KStr* value) const;

    /// Makes a Basic challenge.
    int SetBasicAuthen(const char* realm);
    int SetBasicAuthen(const KStr& realm);
    /// Makes Basic credentials.
    int SetBasicAuthor(const char* user, const char* password);
    int SetBasicAuthor(const KStr& user, const KStr& password);
    /// Makes a Digest challenge. A null or empty `nonce` and a null `opaque` are drawn at random.
    int SetDigestAuthen(const char* realm, const char* qop, const char* nonce, const char* opaque);
    int SetDigestAuthen(const KStr& realm, const KStr& qop, const KStr& nonce, const KStr& opaque);
    /// Answers the Digest challenge in the record, choosing "auth" from a list of qop values. With
    /// a qop, an empty `nc` counts on from the last one, in decimal, and an empty `cnonce` is drawn
    /// at random. The password is not stored.
    int SetDigestAuthor(const char* user, const char* password, const char* method, const char* uri,
                        const char* nc, const char* cnonce);
    int SetDigestAuthor(const KStr& user, const KStr& password, const KStr& method, const KStr& uri,
                        const KStr& nc, const KStr& cnonce);

    /// 32 lower-case hexadecimal digits from the system's secure random source.
    static KStr GenerateRandStr();
    /// The digest that a server may store in place of a password.
    static KStr GenerateHA1(const char* user, const char* realm, const char* password);
    static KStr GenerateHA1(const KStr& user, const KStr& realm, const KStr& password);
    /// The Digest response for the fields of the record.
    KStr GenerateDigest(const char* ha1) const;
    KStr GenerateDigest(const KStr& ha1) const;

    /// Whether the record holds credentials of `user`. `secret` is the password or, for Digest,
    /// either that or its GenerateHA1().
    ///
    /// The record cannot know what the server issued or was asked for. To stop a replay, the server
    /// itself compares m_strNonce, m_strNc, m_strRealm and m_strUri with what it expects.
    bool CheckAuthor(const char* user, const char* secret) const;
    bool CheckAuthor(const KStr& user, const KStr& secret) const;

    int m_nKind = kNone;
    KStr m_strRealm;
    KStr m_strUsername;
    KStr m_strPassword;  ///< of Basic credentials only
    KStr m_strNonce;
    KStr m_strOpaque;
    KStr m_strUri;
    KStr m_strQop;  ///< the quality of protection; empty for none
    KStr m_strNc;   ///< the nonce count
    KStr m_strCnonce;
    KStr m_strResponse;
    KStr m_strMethod;  ///< of the request that carries the credentials
};

}  // namespace kmr

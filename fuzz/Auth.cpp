#include <string>
#include <string_view>

#include <kmr/KHttpAuthInfo.h>

#include "Fuzz.h"

void kmr::fuzz::Run(std::string_view input) {
    const std::string value(input);

    KHttpAuthInfo credentials;
    credentials.Parse("Authorization", value.c_str());
    // The fuzzer can learn a password from a plain comparison, but cannot forge a digest.
    Require(credentials.m_nKind == KHttpAuthInfo::kBasicCredentials ||
                !credentials.CheckAuthor("user", "secret"),
            "forged credentials are refused");

    KHttpAuthInfo answer;
    if (answer.Parse("WWW-Authenticate", value.c_str()) < 0) return;
    answer.SetDigestAuthor("user", "secret", "GET", "/", nullptr, nullptr);
    Require(answer.CheckAuthor("user", "secret"), "the answer to any challenge is right");

    KStr name;
    KStr written;
    const bool lineEnd = value.find_first_of("\r\n") != std::string::npos;
    if (answer.Output(&name, &written) < 0) {
        // A header that arrived could hold no line end, so only such a field, or an offered qop
        // that cannot be written bare, is refused.
        Require(
            lineEnd || answer.m_strQop.countaccept("0123456789abcdefghijklmnopqrstuvwxyz"
                                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&'*+-.^_`|~") !=
                           answer.m_strQop.length(),
            "an answer can be written");
        return;
    }
    Require(std::string_view(written.c_str(), written.length()).find_first_of("\r\n") ==
                std::string_view::npos,
            "no field ends the header's line");
    credentials.Parse(name, written);
    Require(credentials.m_strRealm == answer.m_strRealm && credentials.m_strQop == answer.m_strQop,
            "the fields read back the same");
}

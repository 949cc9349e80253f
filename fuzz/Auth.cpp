#include <string>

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
    Require(answer.Output(&name, &written) == 0, "an answer can be written");
    credentials.Parse(name, written);
}

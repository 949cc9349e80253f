/*
 * Parses arbitrary text as a URL, with 80 as the default port, and checks both outcomes.
 */
#include <string>

#include <kmr/KNetUtil.h>
#include <kmr/KStr.h>

#include "Fuzz.h"

void kmr::fuzz::Run(std::string_view input) {
    const std::string url(input);
    KStr host;
    // No real port is negative, so a write by a failed parse shows.
    int port = -7;
    if (KNetUtil::ParseIpPortFromUrl(url.c_str(), 80, &host, &port) == 0) {
        Require(!host.empty() && url.find(host.c_str()) != std::string::npos,
                "the host is a piece of the URL");
    } else {
        Require(host.empty() && port == -7, "a failure writes nothing");
    }
}

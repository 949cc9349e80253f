/*
 * Feeds arbitrary bytes to the stream type detection as a header.
 */
#include <kmr/StreamAnalysis.h>

#include "Fuzz.h"

void kmr::fuzz::Run(std::string_view input) {
    static const StreamAnalysis analysis;
    const auto* headers = reinterpret_cast<const unsigned char*>(input.data());
    const int type = analysis.GetExtendheadStreamtype(headers, static_cast<int>(input.size()));
    // Input without a 0x92 byte anywhere must give -1.
    Require(type == -1 || input.find('\x92') != std::string_view::npos,
            "a type comes from its header");
}

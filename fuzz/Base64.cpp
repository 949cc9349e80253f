#include <vector>

#include <kmr/KBase64.h>

#include "Fuzz.h"
#include "base/Text.h"

void kmr::fuzz::Run(std::string_view input) {
    const KStr bytes = ToStr(input);
    Require(KBase64::Decode(KBase64::Encode(bytes)) == bytes, "decoding undoes encoding");

    // Buffers of just the size needed, and a little off it, show a write beyond their end.
    const KStr decoded = KBase64::Decode(bytes);
    for (int size = decoded.length(); size < decoded.length() + 4; ++size) {
        std::vector<char> out(size);
        const int len = KBase64::Decode(input.data(), bytes.length(), out.data(), size);
        Require(len < 0 || std::string_view(out.data(), len) == View(decoded), "both forms agree");
        KBase64::Encode(input.data(), bytes.length() / 2, out.data(), size);
    }
}

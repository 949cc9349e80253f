/*
 * Converts text between a code page and UTF-16 through iconv. Both directions share Convert(),
 * which works through the input in chunks and puts a substitute where iconv gets stuck.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace kmr::platform {
namespace {

// With the byte order named, iconv writes no byte order mark.
constexpr char kUtf16[] = "UTF-16LE";

const char* IconvName(CodePage page) {
    switch (page) {
        case CodePage::kGbk:
            return "GBK";
        case CodePage::kBig5:
            return "BIG5";
        case CodePage::kGb2312:
            return "GB2312";
        case CodePage::kGb18030:
            return "GB18030";
        default:
            return "UTF-8";
    }
}

/// Each unit of the input that cannot be converted becomes `substitute`.
template <class Output, class Input>
Output Convert(const char* from, const char* to, Input input, const Output& substitute) {
    const iconv_t opened = iconv_open(to, from);
    // A converter that the system does not offer gives an empty result.
    if (reinterpret_cast<std::intptr_t>(opened) == -1) return {};
    const std::unique_ptr<void, int (*)(iconv_t)> converter(opened, iconv_close);

    Output output;
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    std::size_t inLeft = input.size() * sizeof(input[0]);
    while (inLeft > 0) {
        typename Output::value_type chunk[512];
        auto* out = reinterpret_cast<char*>(chunk);
        std::size_t outLeft = sizeof(chunk);
        const bool stuck =
            iconv(converter.get(), &in, &inLeft, &out, &outLeft) == SIZE_MAX && errno != E2BIG;
        output.append(chunk, (sizeof(chunk) - outLeft) / sizeof(chunk[0]));
        if (stuck) {
            output += substitute;
            // Skipping one unit keeps the loop moving. A three-byte UTF-8 character cut to two
            // bytes thus gives two substitutes, and so does a surrogate pair that GBK lacks.
            const std::size_t skipped = std::min(sizeof(input[0]), inLeft);
            in += skipped;
            inLeft -= skipped;
        }
    }
    return output;
}

}  // namespace

std::u16string ToUtf16(CodePage page, std::string_view bytes) {
    const std::u16string substitute = page == CodePage::kUtf8 ? u"\uFFFD" : u"?";
    return Convert(IconvName(page), kUtf16, bytes, substitute);
}

std::string FromUtf16(CodePage page, std::u16string_view units) {
    // The older code pages may have no U+FFFD, but they do have the question mark.
    const std::string substitute = page == CodePage::kUtf8 ? "\uFFFD" : "?";
    return Convert(kUtf16, IconvName(page), units, substitute);
}

}  // namespace kmr::platform

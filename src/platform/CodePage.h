#pragma once

#include <string>
#include <string_view>

namespace kmr::platform {

/// The values are those by which Windows knows them.
enum class CodePage : unsigned {
    kGbk = 936,
    kBig5 = 950,
    kGb2312 = 20936,
    kGb18030 = 54936,
    kUtf8 = 65001,
};

/// Malformed input, and what the target cannot hold, becomes "?" or U+FFFD. The result is empty
/// when the system lacks the code page.
std::u16string ToUtf16(CodePage page, std::string_view bytes);
std::string FromUtf16(CodePage page, std::u16string_view units);

}  // namespace kmr::platform

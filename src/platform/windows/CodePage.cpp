#include "platform/CodePage.h"

#include <windows.h>

namespace kmr::platform {
namespace {

/// Calls `convert` once to measure its output and once to store it.
template <class Text, class Convert>
Text MeasureAndConvert(Convert convert) {
    Text text(convert(nullptr, 0), 0);
    text.resize(convert(text.data(), static_cast<int>(text.size())));
    return text;
}

}  // namespace

std::u16string ToUtf16(CodePage page, std::string_view bytes) {
    return MeasureAndConvert<std::u16string>([&](char16_t* out, int room) {
        return MultiByteToWideChar(static_cast<UINT>(page), 0, bytes.data(),
                                   static_cast<int>(bytes.size()), reinterpret_cast<wchar_t*>(out),
                                   room);
    });
}

std::string FromUtf16(CodePage page, std::u16string_view units) {
    return MeasureAndConvert<std::string>([&](char* out, int room) {
        return WideCharToMultiByte(static_cast<UINT>(page), 0,
                                   reinterpret_cast<const wchar_t*>(units.data()),
                                   static_cast<int>(units.size()), out, room, nullptr, nullptr);
    });
}

}  // namespace kmr::platform

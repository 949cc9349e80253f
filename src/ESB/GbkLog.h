#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "base/Log.h"

// Operators read the Chinese log texts in GBK, and developers read the source in UTF-8. The
// compiler converts between the two.
namespace kmr::gbk {

struct Character {
    char32_t unicode;
    std::uint16_t gbk;
};

/// The characters that the log texts use. Each takes three bytes in UTF-8.
inline constexpr Character kCharacters[] = {
    {U'不', 0xB2BB}, {U'存', 0xB4E6}, {U'在', 0xD4DA}, {U'内', 0xC4DA}, {U'核', 0xBACB},
    {U'已', 0xD2D1}, {U'经', 0xBEAD}, {U'启', 0xC6F4}, {U'动', 0xB6AF}, {U'，', 0xA3AC},
    {U'无', 0xCEDE}, {U'法', 0xB7A8}, {U'再', 0xD4D9}, {U'新', 0xD0C2}, {U'增', 0xD4F6},
    {U'服', 0xB7FE}, {U'务', 0xCEF1}, {U'未', 0xCEB4}, {U'或', 0xBBF2}, {U'者', 0xD5DF},
    {U'解', 0xBDE2}, {U'析', 0xCEF6}, {U'失', 0xCAA7}, {U'败', 0xB0DC}, {U'协', 0xD0AD},
    {U'议', 0xD2E9}, {U'格', 0xB8F1}, {U'式', 0xCABD}, {U'错', 0xB4ED}, {U'误', 0xCEF3},
    {U'缺', 0xC8B1}, {U'少', 0xC9D9}, {U'配', 0xC5E4}, {U'置', 0xD6C3}, {U'文', 0xCEC4},
    {U'件', 0xBCFE}, {U'超', 0xB3AC}, {U'时', 0xCAB1}, {U'删', 0xC9BE}, {U'除', 0xB3FD},
    {U'插', 0xB2E5},
};

/// In a constant expression, a character that the table lacks fails the build.
constexpr std::uint16_t CodeOf(char32_t unicode) {
    for (const Character& character : kCharacters) {
        if (character.unicode == unicode) return character.gbk;
    }
    throw std::invalid_argument("add the character to kCharacters");
}

template <std::size_t N>
constexpr std::array<char, N> FromUtf8(const char (&text)[N]) {
    std::array<char, N> result{};
    for (std::size_t in = 0, out = 0; in < N;) {
        if ((text[in] & 0x80) == 0) {
            result[out++] = text[in++];
            continue;
        }
        const std::uint16_t code =
            CodeOf((text[in] & 0x0F) << 12 | (text[in + 1] & 0x3F) << 6 | (text[in + 2] & 0x3F));
        result[out++] = static_cast<char>(code >> 8);
        result[out++] = static_cast<char>(code & 0xFF);
        in += 3;
    }
    return result;
}

/// Prints by `format`. Its twin `utf8` is there for the compiler to check the arguments against.
KMR_PRINTF(5, 6)
inline void Log(const LogSource& source, int line, int level, const char* format, const char* utf8,
                ...) {
    va_list args;
    va_start(args, utf8);
    KPrintLog::m_logger.LogV(source.path, line, source.module, level, format, args);
    va_end(args);
}

}  // namespace kmr::gbk

/// KMR_LOG for a format with Chinese characters.
#define KMR_LOG_GBK(source, level, ...)                                               \
    do {                                                                              \
        static constexpr auto kFormat = ::kmr::gbk::FromUtf8(KMR_FIRST(__VA_ARGS__)); \
        if (::kmr::KPrintLogAccess::Passes(source, level))                            \
            ::kmr::gbk::Log(source, __LINE__, level, kFormat.data(), __VA_ARGS__);    \
    } while (false)

// The detour through parentheses makes every preprocessor split the arguments.
#define KMR_FIRST(...) KMR_FIRST_OF_LIST((__VA_ARGS__, unused))
#define KMR_FIRST_OF_LIST(list) KMR_FIRST_OF list
#define KMR_FIRST_OF(first, ...) first

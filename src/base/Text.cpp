/*
 * Reads the number at the start of a text and reports no errors. The integer parsers share one
 * template, which reads an unsigned magnitude and applies sign and limits afterwards.
 * ParseDouble() uses the same sign step only to vet the text before strtod() reads it.
 */
#include "base/Text.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace kmr {
namespace {

/// Removes the white space and the sign before a number. Returns true for a minus sign.
bool TakeSign(std::string_view& text) {
    text = SkipLeading(text, " \t\n\v\f\r");
    const bool negative = StartsWith(text, "-");
    // At most one sign goes: "--5" leaves "-5", which from_chars() refuses for an unsigned type,
    // so the result is 0.
    if (negative || StartsWith(text, "+")) text.remove_prefix(1);
    return negative;
}

template <class T>
T ParseDecimal(std::string_view text) {
    using Limits = std::numeric_limits<T>;
    using Magnitude = std::make_unsigned_t<T>;

    const bool negative = TakeSign(text);
    Magnitude magnitude = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (parsed.ec == std::errc::result_out_of_range ||
        magnitude > static_cast<Magnitude>(Limits::max())) {
        // "-2147483648" also ends here for int, as its magnitude exceeds the maximum, and the
        // minimum is its exact value.
        return negative && Limits::is_signed ? Limits::min() : Limits::max();
    }
    return static_cast<T>(negative ? 0 - magnitude : magnitude);
}

}  // namespace

std::string_view View(const char* s, int len) {
    if (!s || len < 0) return View(s);
    // The search stops at `len`, so the text needs no NUL within it.
    const auto* end = static_cast<const char*>(std::memchr(s, '\0', len));
    return {s, static_cast<std::size_t>(end ? end - s : len)};
}

int ParseInt(std::string_view text) {
    return ParseDecimal<int>(text);
}

unsigned ParseUInt(std::string_view text) {
    return ParseDecimal<unsigned>(text);
}

long long ParseInt64(std::string_view text) {
    return ParseDecimal<long long>(text);
}

unsigned long long ParseUInt64(std::string_view text) {
    return ParseDecimal<unsigned long long>(text);
}

double ParseDouble(const char* s) {
    // strtod() would also read hexadecimal numbers, and take "info" for infinity.
    std::string_view text = View(s);
    TakeSign(text);
    const std::string_view start = text.substr(0, 2);
    // A null `s` gives an empty `start` and returns here, before strtod() could see it.
    if (start.find_first_of("0123456789.") != 0 || EqualsNoCase(start, "0x")) return 0.0;
    return std::strtod(s, nullptr);
}

}  // namespace kmr

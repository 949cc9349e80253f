// The conversions of Json::Value. The build leaves jsoncpp's own out, so these take their place.

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <kmr/KJson.h>
#include <kmr/KStr.h>

#include "base/Text.h"

namespace kmr::Json {
namespace {

/// The characters of a string value; an absent string reads as empty.
std::string_view Text(const Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end)) return "";
    return {begin, static_cast<std::size_t>(end - begin)};
}

/// Truncates toward zero. A plain cast would be undefined outside the range of T.
template <class T>
T Truncate(double real) {
    using Limits = std::numeric_limits<T>;
    if (std::isnan(real)) return 0;
    if (real <= static_cast<double>(Limits::min())) return Limits::min();
    if (real >= static_cast<double>(Limits::max())) return Limits::max();
    return static_cast<T>(real);
}

template <class T, class Parse>
T ToInteger(const Value& value, Parse parse) {
    switch (value.type()) {
        case realValue:
            return Truncate<T>(value.asDouble());
        case stringValue:
            return parse(Text(value));
        case booleanValue:
            return value.asBool() ? 1 : 0;
        case intValue:
        case uintValue:
            return static_cast<T>(value.asUInt64());
        default:
            return 0;
    }
}

}  // namespace

String Value::asString() const {
    switch (type()) {
        case nullValue:
            return "";
        case intValue:
            return valueToString(value_.int_);
        case uintValue:
            return valueToString(value_.uint_);
        case realValue:
            return KStr().assignfmt("%.16g", value_.real_).c_str();
        case stringValue:
            return String(Text(*this));
        case booleanValue:
            return value_.bool_ ? "true" : "false";
        case arrayValue:
            return "[array]";
        default:
            return "{object}";
    }
}

Value::Int Value::asInt() const {
    return ToInteger<Int>(*this, ParseInt);
}

Value::UInt Value::asUInt() const {
    if (type() == intValue && !isUInt()) throw std::runtime_error("LargestInt out of UInt range");
    if (type() == uintValue && !isUInt()) throw std::runtime_error("LargestUInt out of UInt range");
    if (type() == realValue && !(value_.real_ >= 0 && value_.real_ <= UINT_MAX)) {
        throw std::runtime_error("double out of UInt range");
    }
    return ToInteger<UInt>(*this, ParseUInt);
}

Value::Int64 Value::asInt64() const {
    return ToInteger<Int64>(*this, ParseInt64);
}

Value::UInt64 Value::asUInt64() const {
    if (type() == intValue) return static_cast<UInt64>(value_.int_);
    if (type() == uintValue) return value_.uint_;
    return ToInteger<UInt64>(*this, ParseUInt64);
}

LargestInt Value::asLargestInt() const {
    return asInt64();
}

LargestUInt Value::asLargestUInt() const {
    return asUInt64();
}

double Value::asDouble() const {
    switch (type()) {
        case intValue:
            return static_cast<double>(value_.int_);
        case uintValue:
            return static_cast<double>(value_.uint_);
        case realValue:
            return value_.real_;
        case stringValue:
            return KStr::atod(Text(*this).data());
        case booleanValue:
            return value_.bool_ ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

float Value::asFloat() const {
    return static_cast<float>(asDouble());
}

bool Value::asBool() const {
    switch (type()) {
        case intValue:
        case uintValue:
        case realValue:
            return asDouble() != 0.0;
        case stringValue:
            return !Text(*this).empty();
        case booleanValue:
            return value_.bool_;
        default:
            return !empty();
    }
}

}  // namespace kmr::Json

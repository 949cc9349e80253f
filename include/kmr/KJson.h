#pragma once

/// jsoncpp 1.9.5 as kmr::Json. Ten accessors of Json::Value convert between the kinds of value
/// instead of refusing:
///
/// - asString(): "" for null, decimal for integers, "%.16g" for reals, "true" or "false",
///   "[array]" and "{object}".
/// - asInt(), asUInt(), asInt64(), asUInt64(), asLargestInt(), asLargestUInt(), asDouble() and
///   asFloat(): a string gives its leading decimal number, a boolean 1 or 0, and null, arrays and
///   objects 0. Integers keep their low bits; reals are truncated and saturate.
/// - asBool(): false for null, zero and whatever is empty.
///
/// Only asUInt() can fail: it throws std::runtime_error for a number outside 0 to 4294967295.
///
/// Json::Reader and the readers of Json::CharReaderBuilder take arrays and objects nested up to
/// 1000 levels deep (the builder's "stackLimit"). A deeper document is malformed: parse() returns
/// false with the error "Exceeded stackLimit in readValue().", as for any other flaw.

#pragma push_macro("Json")
#undef Json
#define Json kmr::Json
#include <kmr/json/json.h>
#pragma pop_macro("Json")

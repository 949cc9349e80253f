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
/// Of these, only asUInt() can fail: it throws std::runtime_error for a number outside 0 to
/// 4294967295. The rest of Json::Value keeps the dependency's checks, which throw Json::LogicError
/// for a value of the wrong kind: operator[], get(), isMember(), removeMember() and append() of a
/// name on anything but an object or null, or of an index on anything but an array or null. Code
/// that reads a peer's document asks isObject() or isArray() first.
///
/// Json::Reader and the readers of Json::CharReaderBuilder take arrays and objects nested up to
/// 1000 levels deep (the builder's "stackLimit"). A deeper document is malformed: parse() returns
/// false with the error "Exceeded stackLimit in readValue().", as for any other flaw.

#pragma push_macro("Json")
#undef Json
#define Json kmr::Json
#include <kmr/json/json.h>
#pragma pop_macro("Json")

#pragma once

/// pugixml 1.13 as kmr::pugi, with two output sinks and these members added to its classes:
///
/// - xml_attribute and xml_text: as_int64(def) and as_uint64(def) give the leading decimal number
///   of the text, saturated, or `def` when there is no text.
/// - xml_node: set_value() also takes an integer, a double ("%g") or a bool, and like the text form
///   returns false for a node that has no value of its own.

#include <cstddef>
#include <string>

#include <kmr/KExport.h>

#pragma push_macro("pugi")
#undef pugi
#define pugi kmr::pugi
#include <kmr/pugixml/pugixml.hpp>
#pragma pop_macro("pugi")

// How an unexpected EMIS reply is described in a diagnostic line: which elements it had, never what they
// held. Pure functions; any thread.
#pragma once

#include <string>

#include "js/js_value.h"

namespace zorvi::emis_partner {

// Undefined, null, a text of white space alone and an object without entries; never a boolean, number
// or array.
[[nodiscard]] bool is_blank_value(const JsValue& value);

// "empty" or "text" for a value that is not an object; for an object, its first 12 keys in brackets, each
// with characters other than A-Z, a-z, 0-9 and "_:.@#-" shown as "?" (per UTF-16 code unit) and cut to 40,
// then ",+N" for the N keys beyond 12.
[[nodiscard]] std::string describe_value_shape(const JsValue& value);

// Whether an object holds, at `depth` (callers start at 1) or in objects below it down to depth 3, an
// entry whose key contains error, fault, message, description, detail or reason in any letter case and
// whose value is a number or a non-blank text. Objects inside arrays are not searched.
[[nodiscard]] bool has_error_text(const JsValue& value, int depth);

}  // namespace zorvi::emis_partner

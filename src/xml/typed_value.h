// How the XML reader types the text of an element or an attribute: booleans, numbers and texts, so that a
// value keeps its numeric form only when printing the number back gives the digits that were written.
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "js/js_value.h"

namespace zorvi::xml {

// With `parse` off, the text as a text. With it on: "true" and "false" (blanks around them allowed) become
// booleans; "0x" hexadecimal becomes its number; a decimal or exponent literal becomes its number when that
// reads back as written (leading zeros and trailing fraction zeros aside: "007" gives 7, "1.50" gives 1.5)
// and every significant digit survives; everything else, infinities included, stays the text as passed.
[[nodiscard]] JsValue parse_value(std::string_view text, bool parse);

}  // namespace zorvi::xml

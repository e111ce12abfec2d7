// JavaScript-like values to XML text, the reverse of `parse_xml`: object entries become elements in entry
// order, "@_" entries attributes, "#text" entries text, arrays repeat their element, null gives an empty
// element and undefined is left out. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "js/js_value.h"

namespace zorvi::xml {

// Elements nested deeper than this below the top level (level 0) fail the build.
inline constexpr int max_build_level = 99;

struct BuilderOptions {
    bool ignore_attributes = false;  // "@_" entries are left out
    bool self_close_empty = false;   // an element with empty content is written "<name/>"
    bool escape = false;             // text and attribute values are escaped in full
};

// The XML of the value: an object's entries as above, an array's elements one after another, any other
// value as text. Fails with "Maximum nested tags exceeded" past `max_build_level`.
[[nodiscard]] Result<std::string> build_xml(const JsValue& value, const BuilderOptions& options);

// With `escape` on, "&", ">", "<", "'" and '"' become entity references; otherwise the text as it is.
[[nodiscard]] std::string escape_xml_text(std::string_view text, bool escape);

// '"' and "'" become entity references; nothing else changes.
[[nodiscard]] std::string escape_xml_quotes(std::string_view text);

}  // namespace zorvi::xml

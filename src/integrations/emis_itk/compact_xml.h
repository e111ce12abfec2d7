// The converter of ITK replies: XML text to the compact XML object, in which every element is an object
// keyed by its children's qualified names, with "_attributes", "_text", "_cdata", "_comment",
// "_instruction", "_doctype" and "_declaration" for the rest. The reader records its faults and reads on;
// the last fault recorded is the answer. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zorvi::emis_itk {

// Elements nested deeper than this end the read with "Max depth exceeded".
inline constexpr std::size_t max_compact_xml_depth = 256;

// The root container object, or the fault text ("<message>\nLine: <line>\nColumn: <column>\nChar: <c>"),
// or the circular-structure text when an element is left open.
[[nodiscard]] Result<Json, std::string> parse_compact_xml(std::string_view text);

}  // namespace zorvi::emis_itk

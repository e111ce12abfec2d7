// The XML reader: a lenient, non-validating, single-pass reader of the XML that the record-system modules
// receive, into a list of nodes with typed values. Closing tags are not matched against opening tags,
// elements left open at the end are accepted, text outside elements is mostly dropped, comments are
// skipped and processing instructions become elements. Pure; any thread, any number of reads at once.
//
// Nesting is limited to `max_nesting` open elements below the document, so that no input can deepen the
// recursion of the walks over the result; entity expansion is limited as `EntityReplacer` says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "xml/node.h"

namespace zorvi::xml {

inline constexpr std::size_t max_nesting = 101;

struct ReadResult {
    std::vector<XmlNode> nodes;  // the top-level nodes in document order
    // The names of the elements still open at the end, outermost first; empty when all were closed.
    std::vector<std::string> open_path;
};

// Reads the text (ill-formed UTF-8 is read as U+FFFD; "\r\n" and "\r" as "\n"). On failure nothing read so
// far is kept and the text says why, e.g. "Closing Tag is not closed.", "Maximum nested tags exceeded",
// "Opening tag is not closed at position 7. Context: \"…\"" (positions count characters) or the
// TypeError-style "Cannot read properties of undefined (reading 'addChild')" when markup follows one
// closing tag more than there were open elements.
[[nodiscard]] Result<ReadResult> read_nodes(std::string_view xml, const XmlReaderOptions& options);

// The name to use for an element: "__proto__", "constructor" and "prototype" fail with a "[SECURITY]"
// text; the names of Object's own methods ("toString", "valueOf", ...) get "__" in front.
[[nodiscard]] Result<std::string> sanitize_name(std::string_view name);

}  // namespace zorvi::xml

// The reader's working form: elements in one flat list addressed by index, entry 0 the document itself, so
// that adding a child never moves or re-links a subtree. `read_nodes` turns it into owned nodes and
// `parse_xml` into a value without building nodes first. For the reader's own callers only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "js/js_value.h"
#include "xml/node.h"

namespace zorvi::xml {

// A child of an element while reading: a typed text value or the index of another element.
using WorkChild = std::variant<JsValue, std::size_t>;

struct WorkElement {
    std::string name;
    std::vector<WorkChild> children;
    std::optional<JsObject> attributes;
};

struct WorkTree {
    std::vector<WorkElement> elements;  // entry 0 is the document, named "!xml"
    std::vector<std::string> open_path;
};

// Reads as `read_nodes` says.
[[nodiscard]] Result<WorkTree> read_work_tree(std::string_view xml, const XmlReaderOptions& options);

}  // namespace zorvi::xml

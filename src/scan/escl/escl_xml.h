// The scanner's XML replies as a plain element tree, read by local names so that namespace prefixes play
// no part, and the value rules every eSCL document is read with. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "scan/scan_types.h"

namespace zorvi::scan::escl {

struct XmlElement {
    std::string name;  // the local name
    std::vector<std::pair<std::string, std::string>> attributes;
    // The character data directly inside, concatenated.
    std::string text;
    std::vector<XmlElement> children;

    // The first direct child with this local name.
    [[nodiscard]] const XmlElement* child(std::string_view local_name) const;
    [[nodiscard]] const std::string* attribute(std::string_view local_name) const;
};

// A reply cut at 256 open elements or 65536 elements in all fails as too complex, which bounds the work
// and the depth of everything that walks the tree. Fails with Other "The scanner sent XML that could not
// be read: ..." or "The scanner sent an XML document without one root element.".
[[nodiscard]] Result<XmlElement, ScanError> parse_xml(std::string_view text);

// The child's text trimmed of Unicode white space; nothing when missing or empty.
[[nodiscard]] std::optional<std::string> child_text(const XmlElement* parent, std::string_view name);
// Decimal digits after at most one "+", fitting 32 bits; nothing otherwise.
[[nodiscard]] std::optional<std::uint32_t> child_number(const XmlElement* parent, std::string_view name);
// The trimmed text of every direct child of that name, empty texts included.
[[nodiscard]] std::vector<std::string> child_texts(const XmlElement* parent, std::string_view name);

}  // namespace zorvi::scan::escl

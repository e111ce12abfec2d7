// The nodes that the XML reader produces and the options by which every caller reads. Plain data; a list
// owns its nodes and a node its whole subtree, with no back links. Any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "js/js_value.h"

namespace zorvi::xml {

// The prefix of attribute keys and the key of an element's text in converted values.
inline constexpr std::string_view attribute_prefix = "@_";
inline constexpr std::string_view text_key = "#text";

struct XmlReaderOptions {
    // Dotted element paths ("a.b.c", attributes as "a.b.name") that the conversion to a value always puts
    // in an array, even for one occurrence. The reader itself does not read it.
    std::vector<std::string> always_array_paths;
    // Element attributes are not read; those of processing instructions are read but not attached.
    bool ignore_attributes = false;
    bool parse_attribute_value = false;  // attribute values are typed (`parse_value`)
    bool parse_tag_value = false;        // text values are typed
    bool trim_values = false;            // values are trimmed of JavaScript white space before typing
    // Numeric character references that denote an XML character become that character; off, they stay
    // as written (or are removed when they denote a character XML does not allow).
    bool decode_character_references = false;
};

struct XmlElement;

// The typed value of a text run or CDATA section (a text, number or boolean), or an element.
using XmlNode = std::variant<JsValue, XmlElement>;

struct XmlElement {
    std::string name;  // processing instructions are named "?" and their target, e.g. "?xml"
    std::vector<XmlNode> children;
    // "@_" + name as written, in order of first appearance; absent when the element has none.
    std::optional<JsObject> attributes;
};

}  // namespace zorvi::xml

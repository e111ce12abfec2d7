// XML text to a JavaScript-like value, as the record-system modules read replies: each element becomes an
// entry of its parent's object keyed by its name, repeated names become arrays, attributes become "@_"
// entries and text becomes "#text" (an element with text alone becomes that text's value). Pure; any
// thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "js/js_value.h"
#include "xml/node.h"

namespace zorvi::xml {

// The document as one object; fails with the reader's text (see `read_nodes`).
[[nodiscard]] Result<JsValue> parse_xml(std::string_view xml, const XmlReaderOptions& options);

// `parse_xml` of the value's toString() text; undefined and null fail with toString's TypeError text.
[[nodiscard]] Result<JsValue> parse_xml_of_value(const JsValue& value, const XmlReaderOptions& options);

}  // namespace zorvi::xml

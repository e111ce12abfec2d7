// The lenient XML reader of the record-system replies, with each of its options steered by the first
// byte, into nodes and into a JavaScript value; and the DOCTYPE reader where the text has one.
#include "base/unicode.h"
#include "fuzz_input.h"
#include "xml/doctype.h"
#include "xml/document.h"
#include "xml/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.take_byte();
    xml::XmlReaderOptions options;
    options.ignore_attributes = (flags & 1) != 0;
    options.parse_attribute_value = (flags & 2) != 0;
    options.parse_tag_value = (flags & 4) != 0;
    options.trim_values = (flags & 8) != 0;
    options.decode_character_references = (flags & 16) != 0;
    if ((flags & 32) != 0) {
        options.always_array_paths = {"a", "a.b", "a.b.c", "EWDS.ResponseBody", "a.b.id"};
    }
    const std::string_view text = input.text();
    (void)xml::read_nodes(text, options);
    if (const auto value = xml::parse_xml(text, options)) {
        (void)value->to_json();
    }
    (void)xml::parse_xml_of_value(JsValue::from_str(text), options);

    // The DOCTYPE reader takes well-formed UTF-8, as the reader hands it on.
    const std::string valid = unicode::to_valid_utf8(text);
    if (const auto at = valid.find("<!DOCTYPE"); at != std::string::npos) {
        (void)xml::read_doctype(valid, at);
    }
    return 0;
}

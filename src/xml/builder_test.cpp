/*
 * Checks the builder by comparing whole output strings. Some inputs come from parse_xml, so those
 * cases rest on the reader as well; others, such as undefined entries and deep nesting, are put
 * together by hand.
 */
#include "xml/builder.h"

#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "xml/document.h"

namespace zorvi::xml {
namespace {

// A value written as JSON, read back through the XML reader untyped, so that tests state values briefly.
JsValue from_xml(std::string_view xml) {
    XmlReaderOptions options;
    options.trim_values = true;
    return parse_xml(xml, options).value();
}

// Puts a failure into the returned string, so that one comparison covers success and failure
// alike. The default turns self-closing and full escaping on, whereas the switches of a plain
// BuilderOptions start off.
std::string built(const JsValue& value, BuilderOptions options = {.self_close_empty = true, .escape = true}) {
    const auto xml = build_xml(value, options);
    return xml ? *xml : "error: " + xml.error();
}

// In the second case `t` moves behind `b`: the reader sets the joined text as the object's last
// entry, and the builder keeps entry order.
TEST(BuildXml, WritesEntriesAsElementsAttributesAndText) {
    const struct {
        const char* xml;
        const char* rebuilt;
    } cases[] = {
        {"<a><b>1</b><c/></a>", "<a><b>1</b><c/></a>"},
        {"<a x='1' y='&lt;&amp;&quot;'>t<b/></a>", "<a x=\"1\" y=\"&lt;&amp;&quot;\"><b/>t</a>"},
        {"<a><b>1</b><b>2</b></a>", "<a><b>1</b><b>2</b></a>"},
        {"<a>&apos;x&apos; &lt; y</a>", "<a>&apos;x&apos; &lt; y</a>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(built(from_xml(c.xml)), c.rebuilt) << c.xml;
    }
}

TEST(BuildXml, NullUndefinedArraysAndSwitches) {
    JsObject entries;
    entries.push_back({"n", JsValue::null()});
    entries.push_back({"u", JsValue()});
    entries.push_back({"list", JsValue(JsArray{JsValue(1.0), JsValue("a&b")})});
    entries.push_back({"e", JsValue("")});
    const JsValue value(entries);
    EXPECT_EQ(built(value), "<n/><list>1</list><list>a&amp;b</list><e/>");
    EXPECT_EQ(built(value, {}), "<n></n><list>1</list><list>a&b</list><e></e>");

    const JsValue attributed = from_xml("<a q='say \"hi\" &amp; &lt;go&gt;'/>");
    EXPECT_EQ(built(attributed, {}), "<a q=\"say &quot;hi&quot; & <go>\"></a>");
    EXPECT_EQ(built(attributed, {.ignore_attributes = true}), "<a></a>");
}

TEST(BuildXml, NestingIsLimited) {
    const auto nested = [](int levels) {
        JsValue value("x");
        for (int i = 0; i < levels; ++i) {
            value = JsValue(js_object_single("e", std::move(value)));
        }
        return value;
    };
    // Each level adds seven characters, its two tags, and the innermost text adds one. The 100
    // elements take levels 0 to 99; one more reaches level 100 and fails.
    EXPECT_EQ(built(nested(100)).size(), 100 * 7 + 1);
    EXPECT_EQ(built(nested(101)), "error: Maximum nested tags exceeded");
    JsValue arrays("x");
    // Nested arrays write no tags, but each raises the level by one, so 200 of them pass the limit
    // under a single element.
    for (int i = 0; i < 200; ++i) {
        arrays = JsValue(JsArray{std::move(arrays)});
    }
    EXPECT_EQ(built(JsValue(js_object_single("e", std::move(arrays)))),
              "error: Maximum nested tags exceeded");
}

TEST(BuildXml, EscapingFunctions) {
    EXPECT_EQ(escape_xml_text("a<b & 'c'", true), "a&lt;b &amp; &apos;c&apos;");
    EXPECT_EQ(escape_xml_text("a<b & 'c'", false), "a<b & 'c'");
    EXPECT_EQ(escape_xml_quotes("'\"&<"), "&apos;&quot;&<");
}

}  // namespace
}  // namespace zorvi::xml

/*
 * Runs short documents through `parse_xml` and compares the resulting value as JSON text, or the
 * failure text, with a literal. `parsed` folds both outcomes into one string, so one comparison
 * serves success and failure alike. The options come from `typed_options`, which turns on typing
 * and trimming; the array test adds paths to a copy of them. The last test works by size, with
 * names that repeat among very many distinct ones.
 */
#include "xml/document.h"

#include <string>

#include <gtest/gtest.h>

namespace zorvi::xml {
namespace {

XmlReaderOptions typed_options() {
    XmlReaderOptions options;
    options.parse_attribute_value = true;
    options.parse_tag_value = true;
    options.trim_values = true;
    return options;
}

// A failure comes back as "error: " and its text, so a case that expected JSON shows the reason in
// its mismatch.
std::string parsed(std::string_view xml, const XmlReaderOptions& options = typed_options()) {
    const auto value = parse_xml(xml, options);
    return value ? value->to_json() : "error: " + value.error();
}

// The less obvious cases: in "<a>1<b/>2</a>" the two text runs join as text, giving "12" and not
// 3. A closing tag ends the current element whatever its name, so "</x>" stores "mid" in the
// document. Elements still open at the end, as in "<a><b>", are kept.
TEST(ParseXml, ElementsBecomeEntriesAndRepeatsBecomeArrays) {
    const struct {
        const char* xml;
        const char* json;
    } cases[] = {
        {"", "{}"},
        {"<a>1</a>", R"({"a":1})"},
        {"<a/>", R"({"a":""})"},
        {"<a><b>1</b><c>x</c><b>2</b></a>", R"({"a":{"b":[1,2],"c":"x"}})"},
        {"<a x='1'>t</a>", R"({"a":{"@_x":1,"#text":"t"}})"},
        {"<a x='1'/>", R"({"a":{"@_x":1}})"},
        {"<a>x<b/>y</a>", R"({"a":{"b":"","#text":"xy"}})"},
        {"<a>1<b/>2</a>", R"({"a":{"b":"","#text":"12"}})"},
        {"<a><![CDATA[]]></a>", R"({"a":""})"},
        {"<a/>mid</x>", R"({"a":"","#text":"mid"})"},
        {"<?xml version='1.0'?><r><v>007</v></r>", R"({"?xml":{"@_version":1},"r":{"v":7}})"},
        {"<a><b>", R"({"a":{"b":""}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.xml), c.json) << c.xml;
    }
}

TEST(ParseXml, AlwaysArrayPathsMakeArraysOfSingleElementsAndAttributes) {
    XmlReaderOptions options = typed_options();
    // An attribute is listed by its bare name ("id"), although its key in the value is "@_id".
    options.always_array_paths = {"Booked.List.Item", "Booked.List.Item.id", "Top"};
    EXPECT_EQ(parsed("<Booked><List><Item id='1'>a</Item></List></Booked><Top/>", options),
              R"({"Booked":{"List":{"Item":[{"@_id":[1],"#text":"a"}]}},"Top":[""]})");
    EXPECT_EQ(parsed("<Booked><List><Item>a</Item><Item>b</Item></List></Booked>", options),
              R"({"Booked":{"List":{"Item":["a","b"]}}})");
}

TEST(ParseXml, FailuresPassThroughUnchanged) {
    EXPECT_EQ(parsed("<a"), "error: Opening tag is not closed at position 0. Context: \"<a\"");
    EXPECT_EQ(parse_xml_of_value(JsValue(), typed_options()).error(),
              "Cannot read properties of undefined (reading 'toString')");
    EXPECT_EQ(parse_xml_of_value(JsValue::null(), typed_options()).error(),
              "Cannot read properties of null (reading 'toString')");
    // Text after the last markup is never stored.
    EXPECT_EQ(parse_xml_of_value(JsValue(12.0), typed_options())->to_json(), "{}");
}

TEST(ParseXml, ManyDistinctNamesStayLinear) {
    // 100 000 distinct sibling names and as many attributes on one element: quadratic lookups would take
    // minutes here.
    std::string siblings = "<r>";
    std::string attributes = "<r";
    for (int i = 0; i < 100'000; ++i) {
        siblings += "<n" + std::to_string(i) + "/>";
        attributes += " a" + std::to_string(i) + "='1'";
    }
    // The repeated "n5" comes last, so it must be matched with an early entry; the count stays 100
    // 000 and the two values form an array.
    const auto many_siblings = parse_xml(siblings + "<n5>x</n5></r>", typed_options());
    ASSERT_TRUE(many_siblings);
    EXPECT_EQ(many_siblings->get("r").entries().size(), 100'000u);
    EXPECT_EQ(many_siblings->get("r").get("n5").to_json(), R"(["","x"])");
    // A repeated attribute replaces the earlier value, so "a5" ends as 2 and adds no entry.
    const auto many_attributes = parse_xml(attributes + " a5='2'/>", typed_options());
    ASSERT_TRUE(many_attributes);
    EXPECT_EQ(many_attributes->get("r").entries().size(), 100'000u);
    EXPECT_EQ(many_attributes->get("r").get("@_a5").to_json(), "2");
}

}  // namespace
}  // namespace zorvi::xml

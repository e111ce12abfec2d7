#include "integrations/emis_itk/compact_xml.h"

#include <gtest/gtest.h>

namespace zorvi::emis_itk {
namespace {

TEST(CompactXml, BuildsTheCompactObject) {
    const struct {
        std::string_view text;
        std::string_view json;
    } cases[] = {
        {"", "{}"},
        {"  \n", "{}"},
        {R"(<?xml version="1.0" encoding="utf-8"?><a x="1">t</a>)",
         R"({"_declaration":{"_attributes":{"version":"1.0","encoding":"utf-8"}},"a":{"_attributes":{"x":"1"},"_text":"t"}})"},
        {"<a><b>1</b><b>2</b><c/></a>", R"({"a":{"b":[{"_text":"1"},{"_text":"2"}],"c":{}}})"},
        {"<a>x<!--y-->z</a>", R"({"a":{"_text":["x","z"],"_comment":"y"}})"},
        {"<a>  <b/>  </a>", R"({"a":{"b":{}}})"},
        {"<a> x </a>", R"({"a":{"_text":" x "}})"},
        {R"(<a b="1" b="2"/>)", R"({"a":{"_attributes":{"b":"1"}}})"},
        {"<a>&amp;&#65;&#x42;&copy;</a>", R"({"a":{"_text":"&AB©"}})"},
        {"<a>&#0000000000000065;&#x000000000000042;</a>", R"({"a":{"_text":"AB"}})"},
        {"<a><![CDATA[<x>]]></a>", R"({"a":{"_cdata":"<x>"}})"},
        {"<soap:Envelope><soap:Body/></soap:Envelope>", R"({"soap:Envelope":{"soap:Body":{}}})"},
        {"<a", "{}"},
    };
    for (const auto& c : cases) {
        auto result = parse_compact_xml(c.text);
        ASSERT_TRUE(result.has_value()) << c.text << "\n" << result.error();
        EXPECT_EQ(json::write(*result), c.json) << c.text;
    }
}

TEST(CompactXml, FailsWithTheLastFault) {
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"<a b/>", "Attribute without value\nLine: 0\nColumn: 6\nChar: >"},
        {"<a>&#0;</a>", "Invalid character entity\nLine: 0\nColumn: 7\nChar: ;"},
        {"<a>&#x110000;</a>", "Invalid character entity\nLine: 0\nColumn: 13\nChar: ;"},
        {"<a>&#+65;</a>", "Invalid character in entity name\nLine: 0\nColumn: 6\nChar: +"},
        {"<a>&1;</a>", "Invalid character in entity name\nLine: 0\nColumn: 5\nChar: 1"},
        {"<a>&#1114112000000000000000;</a>", "Invalid character entity\nLine: 0\nColumn: 28\nChar: ;"},
        {"<a></b>", "Unmatched closing tag: b\nLine: 0\nColumn: 7\nChar: >"},
        {"<a><b></a>", "Unexpected close tag\nLine: 0\nColumn: 10\nChar: >"},
        {"x<a/>", "Non-whitespace before first tag.\nLine: 0\nColumn: 1\nChar: x"},
        {"<a/>x", "Text data outside of root node.\nLine: 0\nColumn: 5\nChar: x"},
        {"<a><b>",
         "Converting circular structure to JSON\n    --> starting at object with constructor 'Object'\n    | "
         "    "
         "property 'a' -> object with constructor 'Object'\n    --- property '_parent' closes the circle"},
    };
    for (const auto& c : cases) {
        auto result = parse_compact_xml(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    std::string deep;
    for (int i = 0; i < 257; ++i)
        deep += "<e>";
    EXPECT_EQ(parse_compact_xml(deep).error(), "Max depth exceeded\nLine: 0\nColumn: 771\nChar: >");
}

}  // namespace
}  // namespace zorvi::emis_itk

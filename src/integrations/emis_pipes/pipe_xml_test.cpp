/*
 * Pins the exact output of the pipe's XML reader: the member order of element objects, the
 * decoding of references, and the full text and position of each fault in the table. `parsed` and
 * `error_of` wrap parse_pipe_xml for reads that should succeed and reads that should fail. Both
 * record a mismatch without stopping the test, so the remaining rows of a table still run. Several
 * values are compared as written JSON, which makes member order part of what is checked. The last
 * test turns to read_pipe_xml_message, which has to tell a text that is cut off from one that is
 * broken.
 */
#include "integrations/emis_pipes/pipe_xml.h"

#include <string>

#include <gtest/gtest.h>

#include "integrations/emis_pipes/named_entities.h"

namespace zorvi::emis_pipes {
namespace {

// A fault is recorded and a null value returned, so a null result is a pass only if no failure was
// logged here.
Json parsed(std::string_view text) {
    auto result = parse_pipe_xml(text);
    EXPECT_TRUE(result.has_value()) << text << "\n" << (result ? "" : result.error());
    return result ? *result : Json();
}

// An unexpected success gives an empty text, which then fails the comparison with the expected
// error as well.
std::string error_of(std::string_view text) {
    auto result = parse_pipe_xml(text);
    EXPECT_FALSE(result.has_value()) << text;
    return result ? std::string() : result.error();
}

// The last text starts with a UTF-8 byte order mark, and its DOCTYPE holds a nested declaration
// whose > must not end the DOCTYPE early.
TEST(PipeXml, BlankTextsAndTextsWithoutElementsAreNull) {
    for (std::string_view text :
         {"", " \n\t ", "<!-- only -->", "<?xml version=\"1.0\" encoding=\"utf-16\"?>",
          "\xEF\xBB\xBF <!DOCTYPE x [ <!ENTITY a 'b'> ]>"}) {
        EXPECT_TRUE(parsed(text).is_null()) << text;
    }
}

TEST(PipeXml, BuildsElementObjectsWithTextAttributesNamespacesAndChildren) {
    EXPECT_EQ(json::write(parsed("<a/>")), R"({"$ns":{"uri":"","local":"a"}})");
    // Text on both sides of a child is joined untrimmed: " x " and " y " give two spaces in the
    // middle.
    EXPECT_EQ(json::write(parsed("<a> x <b/> y </a>")),
              R"({"_":" x  y ","$ns":{"uri":"","local":"a"},"b":{"$ns":{"uri":"","local":"b"}}})");
    // White space alone leaves no "_" member, while a CDATA section creates one even when it is
    // empty.
    EXPECT_FALSE(parsed("<a>  </a>").contains("_"));
    EXPECT_EQ(parsed("<a><![CDATA[]]></a>")["_"], "");
    EXPECT_EQ(parsed("<a><![CDATA[<b>&amp;]]></a>")["_"], "<b>&amp;");

    const Json repeated = parsed("<r><x>1</x><x>2</x><y/><x>3</x></r>");
    ASSERT_TRUE(repeated["x"].is_array());
    EXPECT_EQ(repeated["x"].size(), 3U);
    EXPECT_EQ(repeated["x"][2]["_"], "3");
    // The array keeps the place of the first x, so the x after y does not move it; position 0 is
    // "$ns".
    EXPECT_EQ(std::next(repeated.begin(), 1).key(), "x");
    EXPECT_EQ(std::next(repeated.begin(), 2).key(), "y");

    const Json soap = parsed(R"(<s:Env xmlns:s="u"><s:Body/></s:Env>)");
    EXPECT_EQ(
        json::write(soap["$"]["xmlns:s"]),
        R"({"name":"xmlns:s","value":"u","prefix":"xmlns","local":"s","uri":"http://www.w3.org/2000/xmlns/"})");
    EXPECT_EQ(json::write(soap["$ns"]), R"({"uri":"u","local":"Env"})");
    EXPECT_EQ(json::write(soap["Body"]["$ns"]), R"({"uri":"u","local":"Body"})");

    // A default namespace passes down to child elements but not to attributes without a prefix,
    // and the xml prefix is bound without a declaration.
    const Json defaulted = parsed(R"(<a xmlns="u"><b c="1" xml:lang="en"/></a>)");
    EXPECT_EQ(defaulted["b"]["$ns"]["uri"], "u");
    EXPECT_EQ(defaulted["b"]["$"]["c"]["uri"], "");
    EXPECT_EQ(defaulted["b"]["$"]["xml:lang"]["uri"], "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(defaulted["$"]["xmlns"]["prefix"], "xmlns");
    EXPECT_EQ(defaulted["$"]["xmlns"]["local"], "");

    // A repeated attribute is no fault: the last value wins, but the attribute stays in the place
    // of the first.
    const Json duplicate = parsed(R"(<a b="1" c="x" b="2"/>)");
    EXPECT_EQ(duplicate["$"].size(), 2U);
    EXPECT_EQ(duplicate["$"].begin().key(), "b");
    EXPECT_EQ(duplicate["$"]["b"]["value"], "2");
    EXPECT_EQ(parsed("<a v='x > y\n'/>")["$"]["v"]["value"], "x > y\n");
    // Reading ends with the root element, so even a stray < after it is not reported.
    EXPECT_EQ(parsed("<a>x</a>trailing garbage <")["_"], "x");
}

TEST(PipeXml, DecodesReferences) {
    const struct {
        std::string_view text;
        std::string_view decoded;
    } cases[] = {
        {"<a>&amp;&AMP;&lt;</a>", "&&<"},
        {"<a>&#65;&#x41;&#X41;&#00065;</a>", "AAAA"},
        {"<a>&nbsp;&euro;&apos;</a>", "\xC2\xA0\xE2\x82\xAC'"},
        {"<a>&#x1F600;</a>", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text)["_"], c.decoded) << c.text;
    EXPECT_EQ(named_entity_count(), 253U);
}

// Lines count from 0 and columns from 1 within a line, in UTF-16 units: in the row with the emoji,
// the space is column 1, the emoji takes 2 and 3, and the > of the close tag is 7. An unbound
// prefix is reported at the > of the tag, not at the name. A bad character in an entity name is
// reported where it stands, an unknown entity at its semicolon.
TEST(PipeXml, ReportsTheFirstFaultWithItsPosition) {
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"<a>", "Error: Unclosed root tag\nLine: 0\nColumn: 3\nChar: "},
        {"<a></b>", "Error: Unexpected close tag\nLine: 0\nColumn: 7\nChar: >"},
        {"<a b=1/>", "Error: Unquoted attribute value\nLine: 0\nColumn: 6\nChar: 1"},
        {"<a b/>", "Error: Attribute without value\nLine: 0\nColumn: 5\nChar: /"},
        {"< a/>", "Error: Unencoded <\nLine: 0\nColumn: 2\nChar:  "},
        {"<a b=\"1\"c=\"2\"/>", "Error: No whitespace between attributes\nLine: 0\nColumn: 9\nChar: c"},
        {"<a/ >", "Error: Forward-slash in opening tag not followed by >\nLine: 0\nColumn: 4\nChar:  "},
        {"<p:a/>", "Error: Unbound namespace prefix: \"p:a\"\nLine: 0\nColumn: 6\nChar: >"},
        {"<a q:b=\"1\"/>", "Error: Unbound namespace prefix: \"q\"\nLine: 0\nColumn: 12\nChar: >"},
        {"x<a/>", "Error: Non-whitespace before first tag.\nLine: 0\nColumn: 1\nChar: x"},
        {"<a>&#;</a>", "Error: Invalid character entity\nLine: 0\nColumn: 6\nChar: ;"},
        {"<a>&#xD800;</a>", "Error: Invalid character entity\nLine: 0\nColumn: 11\nChar: ;"},
        {"<a>&bogus;</a>", "Error: Invalid character entity\nLine: 0\nColumn: 10\nChar: ;"},
        {"<a>&a-b;</a>", "Error: Invalid character in entity name\nLine: 0\nColumn: 6\nChar: -"},
        // Letters and digits are Unicode's alphabetic and numeric characters: a combining accent or a CJK
        // radical is neither, an accented letter and an Arabic-Indic digit are.
        {"<a>&a\u0300;</a>", "Error: Invalid character in entity name\nLine: 0\nColumn: 6\nChar: \u0300"},
        {"<a>&a\u2E80;</a>", "Error: Invalid character in entity name\nLine: 0\nColumn: 6\nChar: \u2E80"},
        {"<a>&\u00E9\u0660;</a>", "Error: Invalid character entity\nLine: 0\nColumn: 7\nChar: ;"},
        {"<a>\n \xF0\x9F\x98\x80</b>", "Error: Unexpected close tag\nLine: 1\nColumn: 7\nChar: >"},
        {"<a><!-- open", "Error: Unexpected end\nLine: 0\nColumn: 12\nChar: "},
        {"<", "Error: Unexpected end\nLine: 0\nColumn: 1\nChar: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Exactly 256 open elements are accepted. The 257th fails at its own >, and as each tag has three
// characters, that is column 257 * 3 = 771.
TEST(PipeXml, StopsAtTheElementBeyondTheDepthLimit) {
    std::string deep;
    for (std::size_t i = 0; i < max_pipe_xml_depth; ++i)
        deep += "<e>";
    std::string closing;
    for (std::size_t i = 0; i < max_pipe_xml_depth; ++i)
        closing += "</e>";
    EXPECT_TRUE(parsed(deep + closing).is_object());
    EXPECT_EQ(error_of(deep + "<e>"), "Error: Max depth exceeded\nLine: 0\nColumn: 771\nChar: >");
}

TEST(PipeXml, ReadsOneMessageOfAStream) {
    const std::string stream = "<a>1</a>\n<b/>";
    const auto first = read_pipe_xml_message(stream);
    ASSERT_EQ(first.status, PipeXmlMessage::Status::complete);
    EXPECT_EQ(first.end, 8U);
    // The cuts fall before the root, between tags, and inside an attribute value, a close tag and
    // a reference. Each must read as incomplete, since more bytes could still finish the message.
    for (std::string_view partial :
         {"", "<?xml version=\"1.0\"?>", "<a><b>", "<a x=\"1", "<a></a", "<a>&am"}) {
        EXPECT_EQ(read_pipe_xml_message(partial).status, PipeXmlMessage::Status::incomplete) << partial;
    }
    EXPECT_EQ(read_pipe_xml_message("<a></b>").status, PipeXmlMessage::Status::failed);
}

}  // namespace
}  // namespace zorvi::emis_pipes

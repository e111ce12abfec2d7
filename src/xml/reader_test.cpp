/*
 * Runs small XML inputs through `read_nodes` and compares the outcome with expected text. `read`
 * calls the reader, then either prefixes its failure text or hands the nodes to `render`, which
 * prints them recursively, so one string comparison covers names, attributes, nesting and value
 * types. The path of open elements and the nesting limit are checked on the result directly, since
 * the printed form shows neither. The tests share no state and can run in any order.
 */
#include "xml/reader.h"

#include <string>

#include <gtest/gtest.h>

namespace zorvi::xml {
namespace {

// The default for `read`. Cases that need untyped or untrimmed values must pass their own options,
// because a default-constructed set keeps `<a>1</a>` as the text "1".
XmlReaderOptions typed_options() {
    XmlReaderOptions options;
    options.parse_attribute_value = true;
    options.parse_tag_value = true;
    options.trim_values = true;
    return options;
}

// Appends to `out`, so nested calls build one string. Texts are printed as JSON to keep types
// apart: the number 1 prints as 1, the text as "1". Recursion goes as deep as the nodes do, which
// the reader's nesting limit bounds.
void render(std::string& out, const std::vector<XmlNode>& nodes) {
    bool first = true;
    for (const XmlNode& node : nodes) {
        if (!first) {
            out += ',';
        }
        first = false;
        if (const JsValue* text = std::get_if<JsValue>(&node)) {
            out += text->to_json();
            continue;
        }
        const XmlElement& element = std::get<XmlElement>(node);
        out += element.name;
        // Absent attributes print nothing while an empty object would print {}, so an expected
        // `a()` also asserts that no attribute object exists.
        if (element.attributes) {
            out += JsValue(*element.attributes).to_json();
        }
        out += '(';
        render(out, element.children);
        out += ')';
    }
}

// The node list in a compact form, elements as name{attributes}(children), texts as JSON; or the failure.
std::string read(std::string_view xml, const XmlReaderOptions& options = typed_options()) {
    const auto result = read_nodes(xml, options);
    if (!result) {
        return "error: " + result.error();
    }
    std::string out;
    render(out, result->nodes);
    return out;
}

// Some rows pin less obvious rules. Text around a comment is joined before typing, so 1 and 2 give
// the number 12. The last duplicate attribute wins, while names without a quoted value are
// dropped. Entities are decoded once: `&amp;lt;` ends as `&lt;`.
TEST(XmlReader, ReadsMarkupLeniently) {
    const struct {
        const char* xml;
        const char* nodes;
    } cases[] = {
        {"", ""},
        {"<a>1</a>", "a(1)"},
        {"<a>x</b>", "a(\"x\")"},
        {"<a><b>", "a(b())"},
        {"lead<a/>mid<b/>tail", "a(),b()"},
        {"<a/>mid</x>", "a(),\"mid\""},
        {"<a>1<!-- note -->2</a>", "a(12)"},
        {"<a></a></x>", "a()"},
        {"<a><![CDATA[<b>&amp;]]></a>", "a(\"<b>&amp;\")"},
        {"<a><![CDATA[]]></a>", "a(\"\")"},
        {"<a x='1>2'/>", "a{\"@_x\":\"1>2\"}()"},
        {"<a\tx='1'/>", "a{\"@_x\":1}()"},
        {"<a x='\t'/>", "a{\"@_x\":\"\"}()"},
        {"<toString/>", "__toString()"},
        {"<?xml version='1.0'?><a/>", "?xml{\"@_version\":1}(\"\"),a()"},
        {"<?xml?><a/>", "?xml(\"\"),a()"},
        {"<a>x\r\ny\rz</a>", "a(\"x\\ny\\nz\")"},
        {"<a />", "a()"},
        {"<a / >", "a()"},
        {"<a b='1' b='2' c d=e/>", "a{\"@_b\":2}()"},
        {"<a b = ' 7 '/>", "a{\"@_b\":7}()"},
        {"<p:item/>", "p:item()"},
        {"<a>&lt;b&gt; &amp;lt; &&amp; &foo;</a>", "a(\"<b> &lt; && &foo;\")"},
        {"<!x>", "!x()"},
        {"<a><b/>  <c/></a>", "a(b(),c())"},
        {"<a>\xFF</a>", "a(\"\xEF\xBF\xBD\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.xml), c.nodes) << c.xml;
    }
}

// A surplus closing tag is accepted at the end of input; the markup after it fails, with a text
// that depends on its kind. In the last row é takes two bytes but counts as one character, hence
// position 1.
TEST(XmlReader, FailuresStopTheRead) {
    const struct {
        const char* xml;
        const char* error;
    } cases[] = {
        {"<a></x", "Closing Tag is not closed."},
        {"<?xml ", "Pi Tag is not closed."},
        {"<a><![CDATA[x</a>", "CDATA is not closed."},
        {"<a><!-- x</a>", "Comment is not closed."},
        {"<a></a></x><b/>", "Cannot read properties of undefined (reading 'addChild')"},
        {"<a></a></x>y<?p?>", "Cannot read properties of undefined (reading 'child')"},
        {"<a></a></x><![CDATA[x]]>", "Cannot read properties of undefined (reading 'tagname')"},
        {"<#text>", "Invalid tag name: #text"},
        {"<constructor>",
         "[SECURITY] Invalid name: \"constructor\" is a reserved JavaScript keyword that could cause "
         "prototype "
         "pollution"},
        {"<a", "Opening tag is not closed at position 0. Context: \"<a\""},
        {"<", "Opening tag is not closed at position 0. Context: \"<\""},
        {"\xC3\xA9<a", "Opening tag is not closed at position 1. Context: \"\xC3\xA9<a\""},
    };
    for (const auto& c : cases) {
        // `c.error` is a plain pointer, so the prefix must be a `std::string` for `+` to join
        // them.
        EXPECT_EQ(read(c.xml), std::string("error: ") + c.error) << c.xml;
    }
}

TEST(XmlReader, ContextOfAnUnclosedTagIsFiftyCharactersEachSide) {
    const std::string before(60, 'x');
    const std::string after(60, 'y');
    // The window runs from character 10 up to, but not including, 110. The `<` at 60 is the first
    // of the 50 characters after the position, which leaves room for 49 of the y's.
    EXPECT_EQ(read(before + "<" + after), "error: Opening tag is not closed at position 60. Context: \"" +
                                              std::string(50, 'x') + "<" + std::string(49, 'y') + "\"");
}

TEST(XmlReader, TypingFollowsTheOptions) {
    XmlReaderOptions untrimmed;
    untrimmed.parse_tag_value = true;
    EXPECT_EQ(read("<a>1</a>", XmlReaderOptions{}), "a(\"1\")");
    // `parse_value` alone turns " 42 " into 42, so keeping the text here is the reader's doing
    // when trimming is off.
    EXPECT_EQ(read("<a> 42 </a>", untrimmed), "a(\" 42 \")");
    EXPECT_EQ(read("<a>42</a>", untrimmed), "a(42)");
    EXPECT_EQ(read("<a>   </a>"), "a()");
    EXPECT_EQ(read("<a>   </a>", untrimmed), "a(\"   \")");
    EXPECT_EQ(read("<a b=' 7 '/>", XmlReaderOptions{}), "a{\"@_b\":\" 7 \"}()");
    XmlReaderOptions ignoring = typed_options();
    ignoring.ignore_attributes = true;
    EXPECT_EQ(read("<a b='1'/><?p v='2'?>", ignoring), "a(),?p(\"\")");
}

TEST(XmlReader, OpenElementsMakeThePath) {
    const auto result = read_nodes("<a><p:b>", typed_options());
    // Stops the test on failure, before the result is dereferenced below.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->open_path, (std::vector<std::string>{"a", "p:p:b"}));
    EXPECT_TRUE(read_nodes("<a></a>", typed_options())->open_path.empty());
}

TEST(XmlReader, NestingIsLimitedSoThatNoInputDeepensTheStack) {
    // The elements are left open, which the reader accepts, so a failure can only come from the
    // depth.
    const auto nested = [](int levels, std::string_view inner) {
        std::string xml;
        for (int i = 0; i < levels; ++i) {
            xml += "<e>";
        }
        return xml + std::string(inner);
    };
    // With 101 elements open the limit is reached but not passed; the self-closing siblings inside
    // do not count as open.
    EXPECT_TRUE(read_nodes(nested(101, "<s/><s/>"), typed_options()));
    EXPECT_EQ(read_nodes(nested(102, ""), typed_options()).error(), "Maximum nested tags exceeded");
    EXPECT_EQ(read_nodes(nested(1'000'000, ""), typed_options()).error(), "Maximum nested tags exceeded");
    // Closing and reopening never accumulates depth.
    std::string flat;
    // A counter that ignored closing tags would pass the limit at the 102nd pair.
    for (int i = 0; i < 100'000; ++i) {
        flat += "<e></e>";
    }
    EXPECT_TRUE(read_nodes(flat, typed_options()));
}

TEST(XmlReader, XmlDeclarationVersionDecidesControlReferences) {
    // Without a declaration the control reference is dropped; under version 1.1 it stays as
    // written.
    EXPECT_EQ(read("<a>&#x1F;x</a>"), "a(\"x\")");
    EXPECT_EQ(read("<?xml version='1.1'?><a>&#x1F;x</a>"), "?xml{\"@_version\":1.1}(\"\"),a(\"&#x1F;x\")");
}

}  // namespace
}  // namespace zorvi::xml

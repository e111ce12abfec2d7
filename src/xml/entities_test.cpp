/*
 * Checks `EntityReplacer` directly on short texts, then the expansion limit through `read_nodes`,
 * where the DOCTYPE supplies the entity. The direct tests differ in the replacer's two settings,
 * decoding and XML 1.1, which decide whether a numeric reference is decoded, removed or kept. The
 * limit is tested on both sides of its exact value.
 */
#include "xml/entities.h"

#include <string>

#include <gtest/gtest.h>

#include "xml/reader.h"

namespace zorvi::xml {
namespace {

TEST(Entities, ReplacesOnceFromTheLeft) {
    EntityReplacer replacer;
    replacer.set_entities({{"foo", "F"}});
    const struct {
        const char* text;
        const char* replaced;
    } cases[] = {
        {"&lt;b&gt;", "<b>"},
        {"&amp;lt;", "&lt;"},
        {"&&amp;", "&&"},
        {"&foo;&bar;", "F&bar;"},
        {"&;", "&;"},
        {"a&", "a&"},
        {"&quot;&apos;", "\"'"},
        {"&#65;&#x41;", "&#65;&#x41;"},
        {"a&#0;b&#xD800;c&#x1F;d", "abcd"},
        {"&#9;&#1114112;&#-1;&#x;", "&#9;&#1114112;&#-1;&#x;"},
        {"&#xZ;", "&#xZ;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replacer.replace(c.text).value(), c.replaced) << c.text;
    }
    // With 33 letters the ";" lies one unit beyond the reach of the search, so the text is not
    // seen as a reference at all.
    const std::string long_name = "&" + std::string(33, 'a') + ";";
    EXPECT_EQ(replacer.replace(long_name).value(), long_name);
}

TEST(Entities, ControlReferencesStayInXml11) {
    EntityReplacer replacer;
    replacer.set_xml11(true);
    EXPECT_EQ(replacer.replace("&#x1F;").value(), "&#x1F;");
}

TEST(Entities, DecodingTurnsWellFormedReferencesIntoCharacters) {
    EntityReplacer replacer(true);
    // "&#65x;" stays because "x" is no decimal digit, while "&#9;" becomes a tab, one of the
    // control characters that XML allows.
    EXPECT_EQ(replacer.replace("O&#39;Brien &#x1F600; &#65x; &#9;").value(),
              "O'Brien \xF0\x9F\x98\x80 &#65x; \t");
    EXPECT_EQ(replacer.replace("&#x1F;&#xFFFE;").value(), "&#xFFFE;");
}

TEST(Entities, ExpansionOfOneReadIsBounded) {
    // 1001 references to an entity of 10 000 units: each declaration is legal, the sum is not.
    std::string xml = "<!DOCTYPE a [<!ENTITY e '" + std::string(10000, 'v') + "'>]><a>";
    for (int i = 0; i < 1001; ++i) {
        xml += "&e;";
    }
    xml += "</a>";
    EXPECT_EQ(read_nodes(xml, XmlReaderOptions{}).error(),
              "Entity expansion exceeds maximum allowed size (10000000)");

    // 1000 references of 10 000 units make exactly 10 000 000, which is still allowed, so the
    // single further reference in the attribute below is what passes the limit.
    std::string within = "<!DOCTYPE a [<!ENTITY e '" + std::string(10000, 'v') + "'>]><a>";
    for (int i = 0; i < 1000; ++i) {
        within += "&e;";
    }
    EXPECT_TRUE(read_nodes(within + "</a>", XmlReaderOptions{}));
    // The budget counts across attribute values as well.
    EXPECT_EQ(read_nodes(within + "</a><b x='&e;'/>", XmlReaderOptions{}).error(),
              "Entity expansion exceeds maximum allowed size (10000000)");
}

}  // namespace
}  // namespace zorvi::xml

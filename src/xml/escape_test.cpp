#include "xml/escape.h"

#include <gtest/gtest.h>

namespace zorvi::xml {
namespace {

TEST(XmlEscape, EachWriterEscapesTheCharactersItNames) {
    const std::string text = "a&b<c>d\"e'f\tg\nh\ri";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {markup_characters, "a&amp;b&lt;c&gt;d&quot;e&apos;f\tg\nh\ri"},
        {"&<>\r", "a&amp;b&lt;c&gt;d\"e'f\tg\nh&#xD;i"},
        {"&<\"\t\n\r", "a&amp;b&lt;c>d&quot;e'f&#x9;g&#xA;h&#xD;i"},
        {"", text},
        {"ab", text},  // characters with no reference stay
    };
    for (const auto& [escaped, expected] : cases) {
        EXPECT_EQ(escape(text, escaped), expected) << escaped;
    }
    // "&" is escaped once, never again inside the references it makes.
    EXPECT_EQ(escape("&lt;", markup_characters), "&amp;lt;");
}

}  // namespace
}  // namespace zorvi::xml

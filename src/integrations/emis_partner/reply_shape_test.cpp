/*
 * Checks the blank test, the shape description and the error search against small values. The
 * first two get values built by hand, and the error search gets parsed XML, so that nesting and
 * repeated elements arrive in the form the parser gives them.
 */
#include "integrations/emis_partner/reply_shape.h"

#include <gtest/gtest.h>

#include "xml/document.h"

namespace zorvi::emis_partner {
namespace {

JsValue parsed(std::string_view xml) {
    xml::XmlReaderOptions options;
    options.parse_tag_value = true;
    options.trim_values = true;
    return xml::parse_xml(xml, options).value();
}

TEST(ReplyShape, BlankValues) {
    const struct {
        JsValue value;
        bool blank;
    } cases[] = {
        {JsValue(), true},           {JsValue::null(), true}, {JsValue(" \xE3\x80\x80"), true},
        {JsValue(JsObject{}), true}, {JsValue(false), false}, {JsValue(0.0), false},
        {JsValue(JsArray{}), false}, {JsValue("x"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blank_value(c.value), c.blank) << c.value.to_json();
    }
}

TEST(ReplyShape, DescribesKeysNeverValues) {
    EXPECT_EQ(describe_value_shape(JsValue("secret")), "text");
    EXPECT_EQ(describe_value_shape(JsValue(" ")), "empty");
    EXPECT_EQ(describe_value_shape(JsValue(JsObject{})), "[]");
    JsObject odd;
    odd.push_back({"a b\xC3\xA9\xF0\x9F\x98\x80@_x", JsValue()});
    odd.push_back({std::string(45, 'k'), JsValue()});
    EXPECT_EQ(describe_value_shape(JsValue(odd)), "[a?b???@_x," + std::string(40, 'k') + "]");
}

TEST(ReplyShape, ErrorTextIsFoundDownToTheThirdLevel) {
    // The long s literal is split because a "c" straight after \xBF would be read as part of the
    // hex escape. In the last case the repeated B becomes an array, so its Reason is not found
    // although it lies at the third level.
    const struct {
        const char* xml;
        bool found;
    } cases[] = {
        {"<ErrorMessage>Session expired</ErrorMessage>", true},
        {"<errorCode>0</errorCode>", true},
        {"<FAULTSTRING> x </FAULTSTRING>", true},
        {"<De\xC5\xBF"
         "cription>x</De\xC5\xBF"
         "cription>",
         true},
        {"<ErrorMessage>   </ErrorMessage>", false},
        {"<ErrorMessage><Inner>x</Inner></ErrorMessage>", false},
        {"<Status>failed</Status>", false},
        {"<A><B><Reason>x</Reason></B></A>", true},
        {"<A><B><C><Reason>x</Reason></C></B></A>", false},
        {"<A><B>1</B><B><Reason>x</Reason></B></A>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_error_text(parsed(c.xml), 1), c.found) << c.xml;
    }
    // A bare text has no keys, so its own wording does not count.
    EXPECT_FALSE(has_error_text(JsValue("ErrorMessage"), 1));
}

}  // namespace
}  // namespace zorvi::emis_partner

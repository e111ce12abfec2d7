/*
 * Pins the border between accepted and refused bytes for names and values to send and for values
 * kept from answers, where the same UTF-8 text may be sent but is dropped on receipt.
 */
#include "net/http_header.h"

#include <gtest/gtest.h>

namespace zorvi::net {
namespace {

TEST(HttpHeader, NamesAreTokens) {
    for (const char* good : {"Accept", "x-api-key", "X_Y", "a!#$%&'*+-.^_`|~9"}) {
        EXPECT_TRUE(is_field_name(good)) << good;
    }
    for (const char* bad : {"", "Bad Name", "a:b", "a\r\nb", "é", "a(b)", "a\"b"}) {
        EXPECT_FALSE(is_field_name(bad)) << bad;
    }
}

TEST(HttpHeader, ValuesRefuseControlCharactersButTab) {
    EXPECT_TRUE(is_field_value(""));
    EXPECT_TRUE(is_field_value("a\tb c"));
    EXPECT_TRUE(is_field_value("caf\xC3\xA9"));
    for (const char* bad : {"a\rb", "a\nb", "x\r\nInjected: 1", "a\x01", "a\x7F"}) {
        EXPECT_FALSE(is_field_value(bad)) << bad;
    }
    // The length is given because a plain C string would end at the NUL and leave "a", which is a
    // valid value.
    EXPECT_FALSE(is_field_value(std::string_view("a\0b", 3)));
}

TEST(HttpHeader, AnswerValuesOutsidePrintableAsciiBecomeEmpty) {
    EXPECT_EQ(answer_value("text/plain; q=1"), "text/plain; q=1");
    EXPECT_EQ(answer_value("a\tb"), "a\tb");
    EXPECT_EQ(answer_value("caf\xC3\xA9"), "");
    EXPECT_EQ(answer_value("a\x7F"), "");
}

}  // namespace
}  // namespace zorvi::net

/*
 * Runs one string of printable ASCII through every encode set and compares whole results, so a
 * character wrongly added to a set fails just as one left out does. The other tests cover spaces
 * written as plus, ill-formed input, zero bytes and escapes that `decode` must leave untouched.
 */
#include "base/percent_encoding.h"

#include <gtest/gtest.h>

namespace zorvi::percent_encoding {
namespace {

TEST(PercentEncoding, EachSetEncodesWhatItAddsAndNoMore) {
    // Printable ASCII that some set encodes, plus one safe letter and a non-ASCII code point.
    const std::string_view text = " \"#$%&'()+,/:;<=>?@[\\]^`{|}~!a\xC3\xA9";
    struct Case {
        EncodeSet set;
        const char* encoded;
    };
    const Case cases[] = {
        {EncodeSet::c0_control, " \"#$%&'()+,/:;<=>?@[\\]^`{|}~!a%C3%A9"},
        {EncodeSet::fragment, "%20%22#$%&'()+,/:;%3C=%3E?@[\\]^%60{|}~!a%C3%A9"},
        {EncodeSet::query, "%20%22%23$%&'()+,/:;%3C=%3E?@[\\]^`{|}~!a%C3%A9"},
        {EncodeSet::special_query, "%20%22%23$%&%27()+,/:;%3C=%3E?@[\\]^`{|}~!a%C3%A9"},
        {EncodeSet::path, "%20%22%23$%&'()+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!a%C3%A9"},
        {EncodeSet::userinfo, "%20%22%23$%&'()+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!a%C3%A9"},
        {EncodeSet::component,
         "%20%22%23%24%25%26'()%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!a%C3%A9"},
        {EncodeSet::form_urlencoded,
         "%20%22%23%24%25%26%27%28%29%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21a%C3%A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(text, c.set), c.encoded) << static_cast<int>(c.set);
        // Decoding restores the text even for sets that leave % alone, because the % in it is
        // followed by &, which is no hex digit.
        EXPECT_EQ(decode(c.encoded), text) << static_cast<int>(c.set);
        EXPECT_TRUE(encodes(c.set, 0x00));
        EXPECT_TRUE(encodes(c.set, 0x7F));
        EXPECT_FALSE(encodes(c.set, 'z'));
    }
}

TEST(PercentEncoding, PlusForSpaceAndIllFormedInput) {
    // The space becomes '+' while the real plus becomes %2B, so the two stay distinct.
    EXPECT_EQ(encode("a b+c", EncodeSet::form_urlencoded, true), "a+b%2Bc");
    // Neither byte is valid UTF-8 here, so each turns into U+FFFD, whose bytes are EF BF BD.
    EXPECT_EQ(encode("\xFF\xC3", EncodeSet::c0_control), "%EF%BF%BD%EF%BF%BD");
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(encode(std::string_view("a\0b", 3), EncodeSet::c0_control), "a%00b");
}

TEST(PercentEncoding, DecodingLeavesBrokenEscapesAlone) {
    // In "%%41" the first % has no digits after it and is copied, and the second still starts an
    // escape.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"%41%4a%4A", "AJJ"}, {"%", "%"},      {"%4", "%4"},   {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},       {"%FF", "\xFF"}, {"a+b", "a+b"}, {"%00", std::string_view("\0", 1)},
    };
    for (auto [encoded, decoded] : cases) {
        EXPECT_EQ(decode(encoded), decoded) << encoded;
    }
}

}  // namespace
}  // namespace zorvi::percent_encoding

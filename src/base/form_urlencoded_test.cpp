/*
 * Checks parsing and serialising of form data on edge cases: empty parts, escaped separators,
 * ill-formed UTF-8 and repeated names.
 */
#include "base/form_urlencoded.h"

#include <gtest/gtest.h>

namespace zorvi::form_urlencoded {
namespace {

TEST(FormUrlencoded, ParsesPairsInOrder) {
    const std::vector<Pair> expected = {
        {"a", "1"}, {"b", " x y"}, {"c", ""}, {"", "d"}, {"e", "\xEF\xBF\xBD"}, {"f", "=g"}, {"a", "2+"},
    };
    EXPECT_EQ(parse("a=1&b=%20x+y&&c&=d&e=%FF&f==g&a=2%2B&"), expected);
    EXPECT_TRUE(parse("").empty());
    EXPECT_TRUE(parse("&&&").empty());
}

// The pair "+" and "%41" would come back as a space and "A" if '+' and '%' were not escaped; the
// empty pair must survive as a bare "=".
TEST(FormUrlencoded, SerialisesSoThatParsingGivesThePairsBack) {
    const std::vector<Pair> pairs = {
        {"a b", "c&d=e"},
        {"\xC3\xA9", "*-._~!"},
        {"", ""},
        {"+", "%41"},
    };
    const std::string text = serialize(pairs);
    EXPECT_EQ(text, "a+b=c%26d%3De&%C3%A9=*-._%7E%21&=&%2B=%2541");
    EXPECT_EQ(parse(text), pairs);
}

}  // namespace
}  // namespace zorvi::form_urlencoded

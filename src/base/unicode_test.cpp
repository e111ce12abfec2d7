/*
 * Checks the conversions on well-formed, ill-formed and truncated input. The first test runs a
 * table through the lossy and the strict decoder together; the others cover UTF-16 both ways and
 * the repair of text and of code points that can't be encoded.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace zorvi::unicode {
namespace {

TEST(Unicode, LossyDecodingReplacesEachMaximalIllFormedSubsequence) {
    // The examples of the Unicode standard's recommended practice (table 3-8 and neighbours).
    const std::pair<std::string_view, std::u32string_view> cases[] = {
        {"a\x80z", U"a\uFFFDz"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong lead is never valid
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", U"\uFFFD"},                            // truncated: one replacement
        {"\xF0\x9F\x98", U"\uFFFD"},
        {"\xE2\x82z", U"\uFFFDz"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xC3\xA9", U"\u00E9"},
    };
    for (auto [bytes, expected] : cases) {
        EXPECT_EQ(decode_utf8(bytes), expected) << testing::PrintToString(std::string(bytes));
        // Strict decoding must succeed exactly when the lossy result holds no U+FFFD. This holds
        // only while no case contains a properly encoded U+FFFD, which is valid input.
        EXPECT_EQ(decode_utf8_strict(bytes).has_value(),
                  decode_utf8(bytes).find(U'\uFFFD') == std::u32string::npos);
    }
}

TEST(Unicode, Utf16RoundTripAndLoneSurrogates) {
    const std::string text = "Zo\xC3\xAB \xF0\x9F\x98\x80";  // Zoë and an emoji
    const std::u16string wide = utf8_to_utf16(text);
    // Four units for the letters and the blank, two for the emoji's surrogate pair.
    EXPECT_EQ(wide.size(), 6u);
    EXPECT_EQ(utf16_length(text), 6u);
    EXPECT_EQ(utf16_to_utf8(wide), text);
    // The literal is split because 'b' is a hex digit and would otherwise extend the escape.
    EXPECT_EQ(utf16_to_utf8(u"a\xD800"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Unicode, RepairKeepsValidTextAndEncodesSurrogatesAsReplacement) {
    EXPECT_EQ(to_valid_utf8("plain"), "plain");
    EXPECT_EQ(to_valid_utf8("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    std::string out;
    // A surrogate and the first value past the Unicode range each yield one replacement character.
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zorvi::unicode

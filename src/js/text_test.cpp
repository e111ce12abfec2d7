/*
 * Checks the white-space set from both sides, with members and with characters that must stay out,
 * and then the trims. One table holds the expected result of each trim side by side, so a single
 * row shows where their sets differ. The last test compares addresses to prove that the result
 * points into the input, and calls the wrappers of the outer namespace.
 */
#include "js/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zorvi::js {
namespace {

using namespace std::string_view_literals;

TEST(JsWhitespace, HoldsExactlyTheJavaScriptSet) {
    std::u32string inside = U"\t\n\v\f\r \u00A0\u1680\u2028\u2029\u202F\u205F\u3000\uFEFF";
    for (char32_t c = 0x2000; c <= 0x200A; ++c) {
        inside.push_back(c);
    }
    for (const char32_t c : inside) {
        EXPECT_TRUE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    }
    // The `sv` suffix keeps the embedded U+0000 and leaves out the literal's terminator. U+200B
    // comes right after the run that ends at U+200A, and U+2027 and U+202A lie next to members.
    for (const char32_t c : U"\u0085\u0000\u001F\u200B\u180E\u2027\u202A\uFFFDa"sv) {
        EXPECT_FALSE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    }
}

struct TrimCase {
    std::string input;
    std::string trim;
    std::string trim_start;
    std::string trim_unicode;
    std::string trim_white_space;
};

TEST(JsTrim, RemovesTheRightSetFromTheRightEnds) {
    const TrimCase cases[] = {
        {"", "", "", "", ""},
        {" \t\r\n", "", "", "", ""},
        {"  a b  ", "a b", "a b  ", "a b", "a b"},
        {"\u0085x\u0085", "\u0085x\u0085", "\u0085x\u0085", "x", "x"},
        {"\uFEFF\u3000x\u3000\uFEFF", "x", "x\u3000\uFEFF", "x", "\uFEFF\u3000x\u3000\uFEFF"},
        {"\u3000\uFEFFx\u0085", "x\u0085", "x\u0085", "x", "\uFEFFx"},
        {"\u00A0\u2000\u200Ax\u2028\u2029\u202F\u205F\u1680", "x", "x\u2028\u2029\u202F\u205F\u1680", "x",
         "x"},
        // Ill-formed bytes are never white space, also when they end in the bytes of a space's tail.
        {"\x80 x \xA0", "\x80 x \xA0", "\x80 x \xA0", "\x80 x \xA0", "\x80 x \xA0"},
        {" \xE2\x80 x", "\xE2\x80 x", "\xE2\x80 x", "\xE2\x80 x", "\xE2\x80 x"},
        {"x\xF0\x80\x80", "x\xF0\x80\x80", "x\xF0\x80\x80", "x\xF0\x80\x80", "x\xF0\x80\x80"},
        // A truncated lead byte before a complete space leaves the space to be removed.
        {"x\xE2\xE2\x80\x80", "x\xE2", "x\xE2\xE2\x80\x80", "x\xE2", "x\xE2"},
        {"\xC2\xA0\xC2", "\xC2", "\xC2", "\xC2", "\xC2"},
        {"a\u200Bb", "a\u200Bb", "a\u200Bb", "a\u200Bb", "a\u200Bb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.trim) << c.input;
        EXPECT_EQ(trim_start(c.input), c.trim_start) << c.input;
        EXPECT_EQ(trim_unicode(c.input), c.trim_unicode) << c.input;
        EXPECT_EQ(trim_white_space(c.input), c.trim_white_space) << c.input;
    }
}

TEST(JsTrim, ReturnsAViewIntoTheInput) {
    const std::string text = "\u3000 inner \t";
    const std::string_view trimmed = trim(text);
    // U+3000 takes three bytes in UTF-8 and the space one, so the view starts at offset 4.
    EXPECT_EQ(trimmed.data(), text.data() + 4);
    EXPECT_EQ(trimmed, "inner");
    EXPECT_EQ(js_trim(text), trimmed);
    EXPECT_TRUE(is_js_whitespace(U'\u3000'));
}

}  // namespace
}  // namespace zorvi::js

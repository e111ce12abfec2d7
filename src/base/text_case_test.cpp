#include "base/text_case.h"

#include <gtest/gtest.h>

namespace zorvi::text_case {
namespace {

TEST(TextCase, LowersCodePointsBySimpleMapping) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'},
        {U'Z', U'z'},
        {U'a', U'a'},
        {U'@', U'@'},
        {U'[', U'['},
        {U'\u00C0', U'\u00E0'},
        {U'\u00D7', U'\u00D7'},
        {U'\u00DE', U'\u00FE'},
        {U'\u0100', U'\u0101'},
        {U'\u0101', U'\u0101'},
        {U'\u0130', U'i'},
        {U'\u0178', U'\u00FF'},
        {U'\u03A3', U'\u03C3'},
        {U'\u0410', U'\u0430'},
        {U'\u1E9E', U'\u00DF'},
        {U'\u2126', U'\u03C9'},
        {U'\u212A', U'k'},
        {U'\uFF21', U'\uFF41'},
        {U'\U00010400', U'\U00010428'},
        {U'\U0001E921', U'\U0001E943'},
        {U'\U0001E922', U'\U0001E922'},
        {U'\U0010FFFF', U'\U0010FFFF'},
    };
    for (const auto& [upper, lower] : cases) {
        EXPECT_EQ(static_cast<unsigned>(to_lower(upper)), static_cast<unsigned>(lower))
            << std::hex << static_cast<unsigned>(upper);
    }
    EXPECT_FALSE(unicode_version().empty());
}

TEST(TextCase, LowersUtf8Text) {
    EXPECT_EQ(to_lower("Straße ÄÖÜ ΣΑΣ İ Ω"), "straße äöü σασ i ω");
    EXPECT_EQ(to_lower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(to_lower("A\xFF"
                       "B\xE2\x82"),
              "a\uFFFDb\uFFFD");
}

TEST(TextCase, AsciiCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-Type: ÄB"), "content-type: Äb");
    EXPECT_EQ(ascii_upper("content-type: äb\xFF"), "CONTENT-TYPE: äB\xFF");
}

}  // namespace
}  // namespace zorvi::text_case

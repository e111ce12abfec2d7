#include "base/text_case.h"

#include <gtest/gtest.h>

namespace zorvi::text_case {
namespace {

TEST(TextCase, LowerCasesWithTheFullMapping) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"\u0130", "i\u0307"},         // capital I with dot: two code points
        {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},  // a final sigma before a blank and a full stop
        {"Σ", "σ"},                    // not preceded by a letter
        {"ΑΣΑ", "ασα"},                // inside a word
        {"\u0181\u0186\u01C5", "\u0253\u0254\u01C6"},
        {"\u10A0\u1E9E\u2C00\uA7C0", "\u2D00\u00DF\u2C30\uA7C1"},
        {"\U00010400\U0001E900", "\U00010428\U0001E922"},
        {"a\xffZ", "a\uFFFDz"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_lower(input), expected) << input;
    }
}

TEST(TextCase, LowersUtf8Text) {
    EXPECT_EQ(to_lower("Straße ÄÖÜ ΣΑΣ Ω"), "straße äöü σας ω");
    EXPECT_FALSE(unicode_version().empty());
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

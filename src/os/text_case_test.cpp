#include "os/text_case.h"

#include <gtest/gtest.h>

namespace zorvi::os {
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
        EXPECT_EQ(to_lower_case(input), expected) << input;
    }
}

}  // namespace
}  // namespace zorvi::os

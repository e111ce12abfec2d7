/*
 * Pins the exact texts and values at the points where number conversion changes its behaviour: the
 * switches between plain and exponent form, the ends of the double and integer ranges, and the
 * signs of zero. Tables pair an input with its expected result, and lists of refused texts mark
 * the edges of each grammar. One test changes the locale of the whole process and has to put it
 * back.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace zorvi::number_text {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NumberText, ShortestDecimalIsTheShortestRoundTrip) {
    struct Case {
        double value;
        const char* digits;
        int point;
    };
    // The value is 0.digits × 10^point, so 100 is 0.1 × 10^3 and the smallest double, 5e-324, is
    // 0.5 × 10^-323.
    const Case cases[] = {
        {1, "1", 1},
        {100, "1", 3},
        {0.1 + 0.2, "30000000000000004", 0},
        {123.456, "123456", 3},
        {5e-324, "5", -323},
        {1.7976931348623157e308, "17976931348623157", 309},
    };
    for (const auto& c : cases) {
        const Decimal d = shortest_decimal(c.value);
        EXPECT_EQ(d.digits, c.digits) << c.value;
        EXPECT_EQ(d.point, c.point) << c.value;
    }
}

TEST(NumberText, PrintsAsJavaScriptDoes) {
    // The pairs 999999999999999900000 and 1e21, and 1e-6 and 1e-7, stand on either side of the two
    // switches to exponent form.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
        {1.0, "1"},
        {-1.5, "-1.5"},
        {100, "100"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {999999999999999900000.0, "999999999999999900000"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {9007199254740992.0, "9007199254740992"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_js_text(value), text);
    }
}

TEST(NumberText, ParsesWholeDecimalLiteralsOnly) {
    // 2.4703282292062328e-324 lies just above half the smallest double and so rounds up to it, not
    // down to zero. The exponents of twenty digits fit no 64-bit integer and must still end in
    // infinity or zero.
    const std::pair<const char*, double> accepted[] = {
        {"0", 0.0},
        {"+1.5E-3", 1.5e-3},
        {".5", 0.5},
        {"5.", 5.0},
        {"007", 7.0},
        {"9007199254740993", 9007199254740992.0},  // a tie rounds to the even neighbour
        {"2.4703282292062328e-324", 5e-324},
        {"1e309", inf},
        {"-1e309", -inf},
        {"1e99999999999999999999", inf},
        {"0.0000000000001e-99999999999999999999", 0.0},
        {"1e-400", 0.0},
    };
    for (const auto& [text, value] : accepted) {
        const auto parsed = parse_decimal(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, value) << text;
    }
    // The sign needs its own check, because 0.0 and -0.0 compare equal in the table above.
    EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
    EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
    // Neither a valid beginning, as in "1.2.3" or "0x10", nor spaces around a number are enough:
    // the whole text must match.
    for (const char* text : {"", "+", "-", ".", "1e", "1e+", "e5", "1.2.3", "inf", "nan", "0x10", " 1", "1 ",
                             "--1", "1,5", "Infinity"}) {
        EXPECT_FALSE(parse_decimal(text)) << text;
    }
}

TEST(NumberText, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied into a string, because a later setlocale call may overwrite the text that `previous`
    // points to.
    const std::string saved = previous ? previous : "C";
    const char* comma_locale = nullptr;
    // The names of a Unix C library first, then those of the Windows one.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "German_Germany.1252", "de-DE"}) {
        // setlocale returns null and changes nothing when a locale is not installed, so the loop
        // can simply try the next name.
        if (std::setlocale(LC_ALL, name)) {
            comma_locale = name;
            break;
        }
    }
    if (!comma_locale) {
        // Leaves the test at once; no locale was set by then, so there is nothing to restore.
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // EXPECT, unlike ASSERT, goes on after a failure, so the locale is restored below in that case
    // too.
    EXPECT_EQ(to_js_text(1.5), "1.5") << comma_locale;
    EXPECT_EQ(parse_decimal("1.5"), 1.5) << comma_locale;
    EXPECT_FALSE(parse_decimal("1,5")) << comma_locale;
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberText, ParsesIntegersInRange) {
    EXPECT_EQ(parse_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_uint64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // 9223372036854775808 is 2^63, one past the largest signed value.
    for (const char* text : {"", "+1", "1.0", " 1", "9223372036854775808", "0x1"}) {
        EXPECT_FALSE(parse_int64(text)) << text;
    }
    // 18446744073709551616 is 2^64, one past the largest unsigned value.
    for (const char* text : {"-1", "18446744073709551616", "1e3"}) {
        EXPECT_FALSE(parse_uint64(text)) << text;
    }
}

}  // namespace
}  // namespace zorvi::number_text

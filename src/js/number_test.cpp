/*
 * Checks the conversions in both directions against fixed tables. Results that are doubles go
 * through one comparison that tells the two zeros apart and accepts NaN for NaN, while printed
 * numbers are compared as text. Many rows sit on boundaries: prefixes, signs, rounding ties,
 * overflow and the change to exponent form.
 */
#include "js/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::js {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Compares as the bits would, so that NaN equals NaN and -0 differs from 0.
void expect_same(double actual, double expected, std::string_view input) {
    // NaN is unequal even to itself, so `EXPECT_EQ` could not confirm it.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << input << " gave " << actual;
    } else {
        EXPECT_EQ(actual, expected) << input;
        // 0.0 == -0.0 holds, so without the sign bit the "-0" rows would also pass for a positive
        // zero.
        EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << input;
    }
}

TEST(JsStringToNumber, FollowsNumberOfText) {
    const double nan = std::nan("");
    // "-0x10" gives NaN because a prefix is looked for only at the start of the trimmed text;
    // `parse_int` removes the sign first and so reads "-0x1A" as -26.
    const std::pair<std::string_view, double> cases[] = {
        {"", 0},
        {" \t\n\u3000\uFEFF", 0},
        {" 12 ", 12},
        {"\u00A012\u2028", 12},
        {"\u008512", nan},
        {"-0", -0.0},
        {"+.5", 0.5},
        {"5.", 5},
        {"+1.5E-3", 1.5e-3},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0o17", 15},
        {"0B101", 5},
        {"0X", nan},
        {"0b102", nan},
        {"-0x10", nan},
        {"0x20000000000003", 9007199254740996.0},  // a tie in the last place rounds to even
        {"Infinity", inf},
        {"+Infinity", inf},
        {"-Infinity", -inf},
        {"infinity", nan},
        {"inf", nan},
        {"NaN", nan},
        {"1e", nan},
        {".", nan},
        {"+", nan},
        {"1,5", nan},
        {"1_000", nan},
        {"12px", nan},
        {"1e400", inf},
        {"-1e-400", -0.0},
    };
    for (const auto& [text, value] : cases) {
        expect_same(string_to_number(text), value, text);
    }
}

TEST(JsParseInt, FollowsParseInt) {
    const double nan = std::nan("");
    // 10 to the power 400 lies beyond the largest double, about 1.8e308, so the result must be
    // infinity. The string has to outlive the table, whose row holds only a view of it.
    const std::string huge = "1" + std::string(400, '0');
    struct Case {
        std::string_view text;
        std::optional<int> radix;
        double value;
    };
    // With radix 10, "0x1A" stops at the 'x' and gives 0; with radix 16, "0x" loses its prefix and
    // has no digits left, hence NaN. 9007199254740993 is 2^53 + 1, halfway between two doubles,
    // and the tie goes to the even one below.
    const Case cases[] = {
        {"  42px", std::nullopt, 42},
        {"0x1A", std::nullopt, 26},
        {"-0x1A", std::nullopt, -26},
        {"0x1A", 10, 0},
        {"0x1A", 16, 26},
        {"1A", 16, 26},
        {"0x", 16, nan},
        {"px", std::nullopt, nan},
        {"", std::nullopt, nan},
        {"-0", std::nullopt, -0.0},
        {"-+5", std::nullopt, nan},
        {"\u3000 7", std::nullopt, 7},
        {"\u00857", std::nullopt, nan},
        {"1e3", std::nullopt, 1},
        {"-1.9", std::nullopt, -1},
        {"08", 0, 8},
        {"z", 36, 35},
        {"11", 2, 3},
        {"5", 1, nan},
        {"5", 37, nan},
        {"9007199254740993", 10, 9007199254740992.0},
        {huge, 10, inf},
    };
    for (const auto& c : cases) {
        expect_same(parse_int(c.text, c.radix), c.value, c.text);
    }
}

TEST(JsNumberToString, UsesJavaScriptLayout) {
    const std::pair<double, std::string_view> cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {0.000001, "0.000001"},
        {-1.5, "-1.5"},
        {100, "100"},
        {9007199254740992.0, "9007199254740992"},
        {-0.0, "0"},
        {std::nan(""), "NaN"},
        {-inf, "-Infinity"},
        {123e-20, "1.23e-18"},
        {1.5e300, "1.5e+300"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(number_to_string(value), text);
    }
}

}  // namespace
}  // namespace zorvi::js

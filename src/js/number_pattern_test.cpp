/*
 * Runs the matchers over tables of short literals, checking the verdict and, for a match, the
 * three parts. Decimal and exponent cases share one row type and one checking function. Failure
 * messages carry the input, so a failing row can be found in its table.
 */
#include "js/number_pattern.h"

#include <gtest/gtest.h>

namespace zorvi::js {
namespace {

TEST(JsNumberPattern, HexValue) {
    for (const char* text : {"0x1f", "-0x1F", "+0xABCdef09"}) {
        EXPECT_TRUE(is_hex_value(text)) << text;
    }
    for (const char* text : {"0X1F", "0x", "0x1g", "x1", " 0x1", "0x1 ", "+-0x1", "00x1", ""}) {
        EXPECT_FALSE(is_hex_value(text)) << text;
    }
}

struct PartsCase {
    const char* text;
    bool matches;
    // Left empty in rows that expect no match, where the parts are never compared.
    const char* sign;
    const char* zeros;
    const char* rest;
};

void expect_parts(const std::optional<NumberParts>& parts, const PartsCase& c) {
    // A failed ASSERT returns from this function only, so the caller's loop goes on to the next
    // row.
    ASSERT_EQ(parts.has_value(), c.matches) << c.text;
    if (parts) {
        EXPECT_EQ(parts->sign, c.sign) << c.text;
        EXPECT_EQ(parts->zeros, c.zeros) << c.text;
        EXPECT_EQ(parts->rest, c.rest) << c.text;
    }
}

TEST(JsNumberPattern, DecimalValueSplitsSignZerosAndRest) {
    const PartsCase cases[] = {
        {"007", true, "", "00", "7"}, {"-0.50", true, "-", "0", ".50"}, {"+5", true, "+", "", "5"},
        {"000", true, "", "000", ""}, {"", true, "", "", ""},           {".", true, "", "", "."},
        {"-", true, "-", "", ""},     {"12.", true, "", "", "12."},     {"1.2.3", false, "", "", ""},
        {"1e5", false, "", "", ""},   {"+-1", false, "", "", ""},       {" 1", false, "", "", ""},
        {"0x1", false, "", "", ""},
    };
    for (const auto& c : cases) {
        expect_parts(match_decimal_value(c.text), c);
    }
}

TEST(JsNumberPattern, ExponentValueNeedsExponentDigits) {
    // In "00e5" the zeros are the whole mantissa, so the rest begins at the exponent; ".e1" shows
    // that the mantissa needs no digit.
    const PartsCase cases[] = {
        {"00e5", true, "", "00", "e5"},       {"0e5", true, "", "0", "e5"},
        {"-1.5E-3", true, "-", "", "1.5E-3"}, {".e1", true, "", "", ".e1"},
        {"+0.1e+2", true, "+", "0", ".1e+2"}, {"1e", false, "", "", ""},
        {"1e+", false, "", "", ""},           {"1e5x", false, "", "", ""},
        {"1.2", false, "", "", ""},           {"1e1.5", false, "", "", ""},
    };
    for (const auto& c : cases) {
        expect_parts(match_exponent_value(c.text), c);
    }
}

}  // namespace
}  // namespace zorvi::js

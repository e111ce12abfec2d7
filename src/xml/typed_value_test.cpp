#include "xml/typed_value.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zorvi::xml {
namespace {

// The value as JSON, so that a number and a text of the same digits differ.
std::string typed(std::string_view text) {
    return parse_value(text, true).to_json();
}

TEST(ParseValue, KeepsNumbersOnlyWhenTheirDigitsReadBack) {
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"true", "true"},
        {" false ", "false"},
        {"0x1f", "31"},
        {"-0x1f", "-31"},
        {"0X1F", "\"0X1F\""},
        {"00e5", "\"00e5\""},
        {"0e5", "0"},
        {"1.0", "1"},
        {"1.50", "1.5"},
        {"007", "7"},
        {"+5", "5"},
        {" 42 ", "42"},
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"  ", "\"  \""},
        {"Infinity", "\"Infinity\""},
        {"1e999", "\"1e999\""},
        {"1E5", "100000"},
        {"12345678901234567890", "\"12345678901234567890\""},
        {"07700900123", "7700900123"},
        {".5", "0.5"},
        {"1,5", "\"1,5\""},
        {"0.000001", "0.000001"},
        // Printed in exponent form, so the read-back comparison does not apply: every digit must survive.
        {"1000000000000000000000", "1e+21"},
        {"1234567890123456789012", "\"1234567890123456789012\""},
        {"0.0000001", "1e-7"},
        {"0.000000123456789012345678", "\"0.000000123456789012345678\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed(c.text), c.json) << c.text;
    }
}

TEST(ParseValue, NegativeZeroAndTheSwitch) {
    const JsValue zero = parse_value("-0.0", true);
    EXPECT_EQ(zero.kind(), JsValue::Kind::Num);
    EXPECT_TRUE(std::signbit(zero.to_number()));
    EXPECT_EQ(parse_value("1", false).to_json(), "\"1\"");
}

}  // namespace
}  // namespace zorvi::xml

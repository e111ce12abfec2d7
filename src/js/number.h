// JavaScript's conversions between numbers and text: Number(text), parseInt and Number::toString.
// Pure functions; any thread. None fails: text that reads as no number gives NaN.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvi::js {

// Number(text), the StringToNumber operation: JavaScript white space around the text is ignored, an empty
// text gives 0, "Infinity" with an optional sign gives an infinity, "0x", "0o" and "0b" (either case)
// introduce unsigned integers in radix 16, 8 and 2, and anything else must be one whole decimal literal.
// Every result is the double nearest to the value written. Anything else gives NaN.
[[nodiscard]] double string_to_number(std::string_view text);

// parseInt(text, radix): leading JavaScript white space is skipped, then one optional sign, then with no
// radix (or radix 0) or radix 16 an optional "0x" or "0X"; the longest run of digits of the radix that
// follows is the value, so "12px" gives 12 and "-0" gives negative zero. No digits, or a radix outside
// 2 to 36, gives NaN. Radix 10 and the powers of two give the nearest double to the digits' value.
[[nodiscard]] double parse_int(std::string_view text, std::optional<int> radix = std::nullopt);

// Number::toString in radix 10: "NaN", "Infinity", "-Infinity", "0" for both zeros, the shortest digits
// that read back as the number, in plain form from 1e-6 up to below 1e21 and in exponent form
// ("1e+21", "1.5e-7") beyond.
[[nodiscard]] std::string number_to_string(double value);

}  // namespace zorvi::js

// Numbers to text and back without the process locale, which the window toolkit sets and which would
// change the decimal point of strtod, printf and iostreams. Pure functions; any thread.
//
// Printing follows JavaScript's Number::toString, so that every number the page sees reads as it would
// from its own runtime; reading is correctly rounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::number_text {

// A finite positive double as decimal digits: value = 0.digits × 10^point.
struct Decimal {
    std::string digits;  // no leading or trailing zero
    int point = 0;
};

// The shortest digit string that reads back as `magnitude`, the nearest to it among equally short ones.
// `magnitude` must be finite and above zero.
[[nodiscard]] Decimal shortest_decimal(double magnitude);

// JavaScript's text of a number (Number::toString, radix 10): "NaN", "Infinity", "-Infinity", "0" for
// both zeros, plain digits for 1e-6 <= |value| < 1e21 and the exponent form ("1e+21", "1.5e-7") otherwise.
[[nodiscard]] std::string to_js_text(double value);
void append_js_text(std::string& out, double value);

// Reads a decimal literal that covers the whole text: an optional '+' or '-', digits with an optional
// '.' (at least one digit on either side), then an optional exponent ('e' or 'E', optional sign, digits).
// The result is the nearest double; a literal too large gives an infinity and one too small a zero of
// its sign, as JavaScript reads them. Returns nothing when the text is not such a literal.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

// Reads a whole text of decimal digits with an optional leading '-' (the signed form only). Returns
// nothing for any other text or a value out of the type's range.
[[nodiscard]] std::optional<std::int64_t> parse_int64(std::string_view text);
[[nodiscard]] std::optional<std::uint64_t> parse_uint64(std::string_view text);

}  // namespace zorvi::number_text

// The three shapes of number text by which XML values are typed, matched by short loops. Each matches the
// whole text and is anchored at both ends. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace zorvi::js {

// The parts of a matched decimal or exponent text, as views into it.
struct NumberParts {
    std::string_view sign;   // "+", "-" or empty
    std::string_view zeros;  // every leading "0" after the sign
    std::string_view rest;   // the remainder
};

// An optional sign, "0x" (lower case only) and one or more hexadecimal digits of either case.
[[nodiscard]] bool is_hex_value(std::string_view text);

// An optional sign, leading zeros, then digits with at most one '.' and digits after it; every part may
// be empty, so the empty text and "." match too.
[[nodiscard]] std::optional<NumberParts> match_decimal_value(std::string_view text);

// As `match_decimal_value`, then 'e' or 'E', an optional sign and one or more digits.
[[nodiscard]] std::optional<NumberParts> match_exponent_value(std::string_view text);

}  // namespace zorvi::js

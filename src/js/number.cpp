#include "js/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/number_text.h"
#include "js/text.h"

namespace zorvi::js {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The value of a character as a digit in radices up to 36, or 36 when it is none.
[[nodiscard]] int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 36;
}

[[nodiscard]] std::size_t digit_run(std::string_view text, int radix) {
    std::size_t end = 0;
    while (end < text.size() && digit_value(text[end]) < radix) {
        ++end;
    }
    return end;
}

[[nodiscard]] int bits_per_digit(int radix) {
    switch (radix) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        case 16:
            return 4;
        case 32:
            return 5;
        default:
            return 0;
    }
}

// The digits of a power-of-two radix regrouped as hexadecimal digits, for the correctly rounded reading
// of the library.
[[nodiscard]] std::string as_hex_digits(std::string_view digits, int bits) {
    const std::size_t total = digits.size() * static_cast<std::size_t>(bits);
    const std::size_t padding = (4 - total % 4) % 4;
    std::string hex;
    hex.reserve((total + padding) / 4);
    unsigned group = 0;
    std::size_t filled = padding;
    for (const char c : digits) {
        const auto value = static_cast<unsigned>(digit_value(c));
        for (int bit = bits - 1; bit >= 0; --bit) {
            group = group << 1 | ((value >> bit) & 1);
            if (++filled == 4) {
                hex += "0123456789abcdef"[group];
                group = 0;
                filled = 0;
            }
        }
    }
    return hex;
}

// Other radices may be approximated, and browsers do: they gather digits in 32-bit chunks and fold each
// chunk into the double, the first chunk starting after any leading zeros. Doing the same keeps the last bit
// of long runs equal to the page's.
[[nodiscard]] double chunked_value(std::string_view digits, int radix) {
    constexpr std::uint32_t max_multiplier = 0xFFFFFFFFu / 36;
    double value = 0;
    std::size_t at = digits.find_first_not_of('0');
    while (at < digits.size()) {
        std::uint32_t part = 0;
        std::uint32_t multiplier = 1;
        while (at < digits.size() && multiplier * static_cast<std::uint32_t>(radix) <= max_multiplier) {
            part = part * static_cast<std::uint32_t>(radix) +
                   static_cast<std::uint32_t>(digit_value(digits[at++]));
            multiplier *= static_cast<std::uint32_t>(radix);
        }
        value = value * multiplier + part;
    }
    return value;
}

// The value of a non-empty run of digits of the radix. Radix 10 and the powers of two are read exactly
// and rounded once, as JavaScript requires.
[[nodiscard]] double digits_value(std::string_view digits, int radix) {
    if (radix == 10) {
        return *number_text::parse_decimal(digits);
    }
    if (const int bits = bits_per_digit(radix); bits != 0) {
        const std::string hex = bits == 4 ? std::string(digits) : as_hex_digits(digits, bits);
        double value = 0;
        const auto [end, error] =
            std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
        if (error == std::errc::result_out_of_range) {
            return infinity;
        }
        return value;
    }
    return chunked_value(digits, radix);
}

// "0x1F", "0o17", "0b101": the radix of the prefix, when the text starts with one.
[[nodiscard]] std::optional<int> prefix_radix(std::string_view text) {
    if (text.size() < 2 || text[0] != '0') {
        return std::nullopt;
    }
    switch (text[1]) {
        case 'x':
        case 'X':
            return 16;
        case 'o':
        case 'O':
            return 8;
        case 'b':
        case 'B':
            return 2;
        default:
            return std::nullopt;
    }
}

}  // namespace

double string_to_number(std::string_view text) {
    text = trim(text);
    if (text.empty()) {
        return 0;
    }
    if (text == "Infinity" || text == "+Infinity") {
        return infinity;
    }
    if (text == "-Infinity") {
        return -infinity;
    }
    if (const auto radix = prefix_radix(text)) {
        const std::string_view digits = text.substr(2);
        if (digits.empty() || digit_run(digits, *radix) != digits.size()) {
            return nan;
        }
        return digits_value(digits, *radix);
    }
    return number_text::parse_decimal(text).value_or(nan);
}

double parse_int(std::string_view text, std::optional<int> radix) {
    text = trim_start(text);
    double sign = 1;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    int r = radix.value_or(0);
    if (r != 0 && (r < 2 || r > 36)) {
        return nan;
    }
    if ((r == 0 || r == 16) && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        r = 16;
    }
    if (r == 0) {
        r = 10;
    }
    const std::string_view digits = text.substr(0, digit_run(text, r));
    if (digits.empty()) {
        return nan;
    }
    return sign * digits_value(digits, r);
}

std::string number_to_string(double value) {
    return number_text::to_js_text(value);
}

}  // namespace zorvi::js

/*
 * Converts with std::to_chars and std::from_chars, which ignore the locale, and adds the rules
 * those two lack. For printing, `shortest_decimal` yields digits and the place of the point, and
 * `append_js_text` lays them out. For reading, `parse_decimal` strips the sign, lets
 * `split_literal` check the whole shape, and only then converts; `overflows` is asked only when
 * the value does not fit a double. The functions keep no state between calls.
 */
#include "base/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zorvi::number_text {
namespace {

// Compares with ASCII directly, since std::isdigit needs a value in unsigned char range and a
// negative char is outside it.
[[nodiscard]] bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives 0 when `at` is the end of the text, so callers need no check of their own before asking.
[[nodiscard]] std::size_t count_digits(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return end - at;
}

// The parts of a decimal literal without its sign, as far as deciding overflow from underflow needs them.
struct Literal {
    // All three parts are views into the text being split, so they are valid only as long as it
    // is. Any part may be empty.
    std::string_view integer;
    std::string_view fraction;
    std::string_view exponent;  // with its sign, without the letter
};

// Walks the text once from left to right and accepts it only if nothing is left over. This check
// comes before std::from_chars because that function also takes words such as "inf" and "nan".
[[nodiscard]] std::optional<Literal> split_literal(std::string_view text) {
    Literal literal;
    std::size_t at = 0;
    literal.integer = text.substr(at, count_digits(text, at));
    at += literal.integer.size();
    if (at < text.size() && text[at] == '.') {
        ++at;
        literal.fraction = text.substr(at, count_digits(text, at));
        at += literal.fraction.size();
    }
    // One side of the point may be empty, as in "5." and ".5", but not both, which refuses "." and
    // the empty text.
    if (literal.integer.empty() && literal.fraction.empty()) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        const std::size_t start = ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        const std::size_t digits = count_digits(text, at);
        // An 'e' must be followed by digits, so "1e" and "1e+" are refused as a whole, not read as
        // 1.
        if (digits == 0) {
            return std::nullopt;
        }
        at += digits;
        literal.exponent = text.substr(start, at - start);
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return literal;
}

// Whether a literal that does not fit a double is too large rather than too small: its first significant
// digit stands left of the decimal point. Exponents beyond any double's reach saturate.
[[nodiscard]] bool overflows(const Literal& literal) {
    // Caps the position and the exponent so their sum stays far inside long long, while remaining
    // far beyond the roughly 300 decimal places a double spans.
    constexpr long long far = 1'000'000'000;
    long long position;
    const auto integer_start = literal.integer.find_first_not_of('0');
    if (integer_start != std::string_view::npos) {
        // Counts integer digits from the first nonzero one, so 0012 gives 2.
        position = std::min<long long>(static_cast<long long>(literal.integer.size() - integer_start), far);
    } else {
        const auto fraction_start = literal.fraction.find_first_not_of('0');
        // Zeros after the point push the first significant digit right: .001 gives -2.
        position = -std::min<long long>(static_cast<long long>(fraction_start), far);
    }
    long long exponent = 0;
    const bool negative = !literal.exponent.empty() && literal.exponent.front() == '-';
    for (const char c : literal.exponent) {
        if (is_digit(c)) {
            // Capping at each digit keeps the product at no more than about ten times `far`,
            // however long the exponent is. The sign character is skipped by the digit test.
            exponent = std::min(exponent * 10 + (c - '0'), far);
        }
    }
    // For 1e309 this is 1 + 309, which is positive, so too large; for 1e-400 it is 1 - 400, so too
    // small. Values that fail to fit lie far from zero on either side, so the sign alone decides.
    return position + (negative ? -exponent : exponent) > 0;
}

template <class Integer>
[[nodiscard]] std::optional<Integer> parse_integer(std::string_view text) {
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value out of range sets the error, while trailing text such as the ".0" of "1.0" only
    // makes reading stop early, so both must be checked.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Takes the scientific text apart: 123.456 prints as 1.23456e+02, which gives the digits 123456
// and the point 3.
Decimal shortest_decimal(double magnitude) {
    // The scientific form of the shortest round trip: one digit, an optional '.' and more, 'e', the exponent.
    std::array<char, 32> buffer;
    // The longest text is 17 digits, a point and an exponent such as e+308, 23 characters in all,
    // so the buffer cannot run out and the error code is not read.
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific)
            .ptr;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    // The 'e' is there only for finite values; an infinity would print as a word without one.
    const std::size_t letter = text.find('e');
    Decimal decimal;
    for (const char c : text.substr(0, letter)) {
        if (c != '.') {
            decimal.digits.push_back(c);
        }
    }
    while (decimal.digits.size() > 1 && decimal.digits.back() == '0') {
        decimal.digits.pop_back();
    }
    int exponent = 0;
    const std::string_view exponent_text = text.substr(letter + 1);
    // std::from_chars reads a leading '-' but refuses '+', so the plus is stepped over.
    const char* exponent_start = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
    std::from_chars(exponent_start, exponent_text.data() + exponent_text.size(), exponent);
    // Scientific form has one digit before the point and `Decimal` has none, hence one more.
    decimal.point = exponent + 1;
    return decimal;
}

// The order of the tests matters. Zero is handled before the sign, so -0 prints without a minus,
// and the sign is removed before the test for infinity, so one branch serves both infinities. What
// remains is finite and above zero, as `shortest_decimal` requires.
void append_js_text(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    if (value < 0) {
        out += '-';
        value = -value;
    }
    if (std::isinf(value)) {
        out += "Infinity";
        return;
    }
    const Decimal decimal = shortest_decimal(value);
    const std::string& s = decimal.digits;
    const int k = static_cast<int>(s.size());
    const int n = decimal.point;
    // A whole number, padded with zeros: 100 has the digit 1 and n = 3, so two zeros follow.
    if (k <= n && n <= 21) {
        out += s;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: for 123.456, n = 3 splits them into 123 and 456.
        out.append(s, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(s, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // For 1e-6, n is -5, so five zeros go between the point and the 1.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += s;
    } else {
        // Exponent form puts one digit before the point, so the exponent is n - 1: 1.5e-7 has the
        // digits 15 and n = -6. The sign is written separately because JavaScript prints the plus
        // too.
        out += s.front();
        if (k > 1) {
            out += '.';
            out.append(s, 1);
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        std::array<char, 8> exponent;
        const auto end =
            std::to_chars(exponent.data(), exponent.data() + exponent.size(), std::abs(n - 1)).ptr;
        out.append(exponent.data(), end);
    }
}

std::string to_js_text(double value) {
    std::string out;
    append_js_text(out, value);
    return out;
}

std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // The sign is kept aside and applied at the end, so it also reaches results that are
        // replaced by zero or infinity: "-1e-400" gives -0.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto literal = split_literal(text);
    if (!literal) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // On a range error std::from_chars leaves `value` as it was and does not say which end was
        // passed, so the literal itself decides.
        value = overflows(*literal) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    return parse_integer<std::int64_t>(text);
}

// std::from_chars takes no minus for unsigned types, so "-1" is refused and does not wrap round.
std::optional<std::uint64_t> parse_uint64(std::string_view text) {
    return parse_integer<std::uint64_t>(text);
}

}  // namespace zorvi::number_text

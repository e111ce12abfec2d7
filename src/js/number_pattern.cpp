/*
 * Recognises number text by moving an offset forward with small skip helpers, never stepping back
 * and never computing a value. A matcher succeeds only if the offset ends at the text's size,
 * which anchors the match at the end. The decimal and exponent matchers split the sign and zeros
 * the same way, and the parts they return are valid only as long as the caller's text.
 */
#include "js/number_pattern.h"

#include <cstddef>

namespace zorvi::js {
namespace {

[[nodiscard]] bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

[[nodiscard]] bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

[[nodiscard]] std::size_t skip_while(std::string_view text, std::size_t at, bool (*accept)(char)) {
    while (at < text.size() && accept(text[at])) {
        ++at;
    }
    return at;
}

[[nodiscard]] std::size_t skip_sign(std::string_view text, std::size_t at) {
    return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

// Digits, then optionally '.' and digits: where that stops.
[[nodiscard]] std::size_t skip_mantissa(std::string_view text, std::size_t at) {
    // Either run may be empty, so "." is consumed whole. A second '.' ends the scan: "1.2.3" stops
    // at offset 3, short of its size.
    at = skip_while(text, at, is_digit);
    if (at < text.size() && text[at] == '.') {
        at = skip_while(text, at + 1, is_digit);
    }
    return at;
}

// The sign and the run of zeros, which every shape starts with; the rest starts at the returned offset.
[[nodiscard]] NumberParts split_head(std::string_view text, std::size_t& at) {
    const std::size_t sign_end = skip_sign(text, 0);
    at = skip_while(text, sign_end, [](char c) { return c == '0'; });
    return {text.substr(0, sign_end), text.substr(sign_end, at - sign_end), text.substr(at)};
}

}  // namespace

bool is_hex_value(std::string_view text) {
    const std::size_t at = skip_sign(text, 0);
    // The offset is at most the size, so `substr` cannot throw; too short a text compares unequal.
    if (text.substr(at, 2) != "0x") {
        return false;
    }
    const std::size_t end = skip_while(text, at + 2, is_hex_digit);
    return end > at + 2 && end == text.size();
}

std::optional<NumberParts> match_decimal_value(std::string_view text) {
    std::size_t at = 0;
    const NumberParts parts = split_head(text, at);
    if (skip_mantissa(text, at) != text.size()) {
        return std::nullopt;
    }
    return parts;
}

std::optional<NumberParts> match_exponent_value(std::string_view text) {
    std::size_t at = 0;
    const NumberParts parts = split_head(text, at);
    at = skip_mantissa(text, at);
    if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) {
        return std::nullopt;
    }
    // For "1e+" both offsets are 3, so no exponent digit was found and the match fails.
    const std::size_t digits = skip_sign(text, at + 1);
    const std::size_t end = skip_while(text, digits, is_digit);
    if (end == digits || end != text.size()) {
        return std::nullopt;
    }
    return parts;
}

}  // namespace zorvi::js

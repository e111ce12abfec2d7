#include "xml/typed_value.h"

#include <cmath>
#include <string>

#include "base/number_text.h"
#include "base/unicode.h"
#include "js/number.h"
#include "js/number_pattern.h"
#include "js/text.h"

namespace zorvi::xml {
namespace {

[[nodiscard]] JsValue text_value(std::string_view text) {
    return JsValue::from_str(text);
}

// The fraction part of a decimal literal without its trailing zeros, in the form Number::toString prints
// it: "1.50" gives "1.5", "." gives "0", ".5" gives "0.5" and "5." gives "5".
[[nodiscard]] std::string short_form(std::string_view rest) {
    std::string out(rest);
    if (out.find('.') == std::string::npos) {
        return out;
    }
    while (!out.empty() && out.back() == '0') {
        out.pop_back();
    }
    if (out == ".") {
        return "0";
    }
    if (!out.empty() && out.front() == '.') {
        out.insert(out.begin(), '0');
    }
    if (!out.empty() && out.back() == '.') {
        out.pop_back();
    }
    return out;
}

// Whether the double holds every significant digit of the unsigned decimal literal `digits` (digits with
// at most one '.'): the literal's digits, stripped of leading and trailing zeros, with their decimal point,
// equal the shortest digits of the double. Numbers printed in exponent form skip the read-back comparison,
// so this keeps a 22-digit integer from being rounded silently.
[[nodiscard]] bool keeps_every_digit(std::string_view digits, double value) {
    std::string significant;
    int point = 0;
    bool seen_point = false;
    for (const char c : digits) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        if (significant.empty() && c == '0') {
            if (seen_point) {
                --point;
            }
            continue;
        }
        significant += c;
        if (!seen_point) {
            ++point;
        }
    }
    while (!significant.empty() && significant.back() == '0') {
        significant.pop_back();
    }
    const number_text::Decimal shortest = number_text::shortest_decimal(std::fabs(value));
    return shortest.digits == significant && shortest.point == point;
}

// Whether the UTF-16 code unit at `position` of the text is the ASCII character `c`. The text may still
// hold the blanks that typing trimmed, so the position is counted in units, not bytes.
[[nodiscard]] bool utf16_unit_is(std::string_view text, std::size_t position, char c) {
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (units == position) {
            return text[at] == c;
        }
        const char32_t code_point = unicode::next_code_point(text, at);
        units += code_point > 0xFFFF ? 2 : 1;
        if (units > position) {
            return false;
        }
    }
    return false;
}

[[nodiscard]] JsValue exponent_value(std::string_view text, std::string_view trimmed, double v) {
    const auto parts = js::match_exponent_value(trimmed);
    if (!parts) {
        return text_value(text);
    }
    const char letter = parts->rest.find('e') != std::string_view::npos ? 'e' : 'E';
    const std::size_t at = parts->zeros.size() + (parts->sign.empty() ? 0 : 1);
    const bool adjacent = utf16_unit_is(text, at, letter);
    if (parts->zeros.size() > 1 && adjacent) {
        return text_value(text);
    }
    if (parts->zeros.size() == 1 &&
        (parts->rest.starts_with(letter) ||
         (parts->rest.size() >= 2 && parts->rest[0] == '.' && parts->rest[1] == letter))) {
        return JsValue(v);
    }
    if (parts->zeros.empty()) {
        return JsValue(v);
    }
    if (adjacent) {
        return text_value(text);
    }
    return JsValue(js::string_to_number(std::string(parts->sign) + std::string(parts->rest)));
}

[[nodiscard]] JsValue decimal_value(std::string_view text, std::string_view trimmed, double v) {
    const auto parts = js::match_decimal_value(trimmed);
    if (!parts) {
        return text_value(text);
    }
    const std::string short_rest = short_form(parts->rest);
    const std::string printed = js::number_to_string(v);
    const std::string signed_short = std::string(parts->sign) + short_rest;
    if (v == 0) {
        return JsValue(v);
    }
    if (printed.find_first_of("eE") != std::string::npos) {
        const std::string_view unsigned_digits = trimmed.substr(parts->sign.size());
        return keeps_every_digit(unsigned_digits, v) ? JsValue(v) : text_value(text);
    }
    if (trimmed.find('.') != std::string_view::npos) {
        const bool same = printed == "0" || printed == short_rest || printed == signed_short;
        return same ? JsValue(v) : text_value(text);
    }
    if (!parts->zeros.empty()) {
        const bool same = short_rest == printed || signed_short == printed;
        return same ? JsValue(v) : text_value(text);
    }
    const bool same = trimmed == printed || trimmed == std::string(parts->sign) + printed;
    return same ? JsValue(v) : text_value(text);
}

}  // namespace

JsValue parse_value(std::string_view text, bool parse) {
    if (!parse) {
        return text_value(text);
    }
    const std::string_view trimmed = js::trim(text);
    if (trimmed == "true") {
        return JsValue(true);
    }
    if (trimmed == "false") {
        return JsValue(false);
    }
    if (trimmed.empty()) {
        return text_value(text);
    }
    if (trimmed == "0") {
        return JsValue(0.0);
    }
    if (js::is_hex_value(trimmed)) {
        return JsValue(js::parse_int(trimmed, 16));
    }
    // A number begins with a digit, a sign or a point; any other text (Infinity included) stays text.
    const char first = trimmed.front();
    if ((first < '0' || first > '9') && first != '+' && first != '-' && first != '.') {
        return text_value(text);
    }
    const double v = js::string_to_number(trimmed);
    if (std::isnan(v) || std::isinf(v)) {
        return text_value(text);
    }
    if (trimmed.find_first_of("eE") != std::string_view::npos) {
        return exponent_value(text, trimmed, v);
    }
    return decimal_value(text, trimmed, v);
}

}  // namespace zorvi::xml

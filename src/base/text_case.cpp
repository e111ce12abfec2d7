#include "base/text_case.h"

#include <algorithm>

#include "base/lowercase_table.h"
#include "base/unicode.h"

namespace zorvi::text_case {
namespace {

[[nodiscard]] char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] char ascii_upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string_view unicode_version() {
    return detail::table_unicode_version;
}

char32_t to_lower(char32_t code_point) {
    const auto& ranges = detail::lowercase_ranges;
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), code_point,
                         [](char32_t c, const detail::LowercaseRange& r) { return c < r.first; });
    if (after == ranges.begin()) {
        return code_point;
    }
    const auto& range = *(after - 1);
    if (code_point > range.last || (code_point - range.first) % range.stride != 0) {
        return code_point;
    }
    return static_cast<char32_t>(static_cast<std::int32_t>(code_point) + range.delta);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += ascii_lower_char(text[at++]);
        } else {
            unicode::append_utf8(out, to_lower(unicode::next_code_point(text, at)));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower_char);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_upper_char);
    return out;
}

}  // namespace zorvi::text_case

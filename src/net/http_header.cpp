/*
 * Checks and folds header names and values byte by byte in plain ASCII, whatever the locale, with
 * lower_name and same_name sharing one folding so that names compare equal exactly when their
 * lowered forms match.
 */
#include "net/http_header.h"

#include <algorithm>

namespace zorvi::net {
namespace {

bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The view leaves out the literal's closing NUL, so a zero byte is no token character.
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_field_name(std::string_view name) {
    return !name.empty() &&
           std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_field_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        // Without the cast, a signed char such as 0xC3 would be negative, count as below 0x20 and
        // get UTF-8 text refused.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != 0x09) || byte == 0x7F;
    });
}

std::string lower_name(std::string_view name) {
    std::string out(name);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string answer_value(std::string_view value) {
    const bool printable = std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
    });
    return printable ? std::string(value) : std::string();
}

}  // namespace zorvi::net

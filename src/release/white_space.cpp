/*
 * Strips white space by measuring the one white-space character at an end of the view and cutting
 * that many bytes, until the measure is 0. The front is finished before the back, so a text of
 * nothing but white space is already empty when the second loop starts. Nothing is copied: the
 * result points into the caller's text.
 */
#include "release/white_space.h"

#include <array>

namespace zorvi::release {

namespace {

// The multi-byte White_Space code points, as UTF-8.
constexpr std::array<std::string_view, 18> wide_spaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
};
constexpr std::string_view ideographic_space = "\u3000";

bool is_ascii_space(char c) {
    // The range takes in tab, line feed, vertical tab, form feed and carriage return, bytes 9 to
    // 13.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space_length(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_space(text.front())) {
        return 1;
    }
    for (std::string_view space : wide_spaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return text.starts_with(ideographic_space) ? ideographic_space.size() : 0;
}

std::size_t trailing_space_length(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_space(text.back())) {
        return 1;
    }
    // Whole sequences are compared, so a letter such as U+00E0 (C3 A0) survives although it shares
    // its last byte with U+00A0 (C2 A0).
    for (std::string_view space : wide_spaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return text.ends_with(ideographic_space) ? ideographic_space.size() : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_space_length(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_space_length(text)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace zorvi::release

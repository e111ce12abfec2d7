#include "integrations/redact.h"

#include <cstddef>
#include <optional>

#include <fmt/format.h>

#include "base/unicode.h"

namespace zorvi::integrations {
namespace {

constexpr std::string_view masked = "[redacted]";
constexpr std::string_view truncated = "\u2026[truncated]";
constexpr std::size_t length_cap = 512;
constexpr std::size_t base64_minimum = 32;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Word characters of the ASCII word boundary; every byte of a non-ASCII character counts as non-word.
bool is_word(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
}
bool is_base64(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '/';
}

// Whether an ASCII word boundary lies before byte `at`; the ends of the text count as non-word.
bool boundary_at(std::string_view text, std::size_t at) {
    const bool before = at > 0 && is_word(text[at - 1]);
    const bool after = at < text.size() && is_word(text[at]);
    return before != after;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Whether, after skipping white space from `at`, the next character is `wanted`.
bool after_white_space_comes(std::string_view text, std::size_t at, char wanted) {
    while (at < text.size()) {
        if (text[at] == wanted)
            return true;
        std::size_t next = at;
        if (!is_unicode_white_space(unicode::next_code_point(text, next)))
            return false;
        at = next;
    }
    return false;
}

std::optional<std::size_t> payload_start(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const bool starts = (c == '<' && at + 1 < text.size() &&
                             (is_ascii_letter(text[at + 1]) || text[at + 1] == '/' || text[at + 1] == '?' ||
                              text[at + 1] == '!')) ||
                            (c == '{' && after_white_space_comes(text, at + 1, '"')) ||
                            (c == '[' && after_white_space_comes(text, at + 1, '{'));
        if (starts)
            return at;
    }
    return std::nullopt;
}

std::size_t digits_at(std::string_view text, std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (at + i >= text.size() || !is_ascii_digit(text[at + i]))
            return std::string_view::npos;
    }
    return at + count;
}

// End of a match that starts at `at`, or none. Each matcher sees the start boundary checked already.
using Matcher = std::optional<std::size_t> (*)(std::string_view text, std::size_t at);

// Three digits, an optional blank or hyphen, three digits, another optional gap, four digits. A gap
// character is always taken: without it the next character would have to be a digit.
std::optional<std::size_t> digit_group_end(std::string_view text, std::size_t at) {
    std::size_t end = digits_at(text, at, 3);
    for (const std::size_t count : {std::size_t{3}, std::size_t{4}}) {
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end < text.size() && (text[end] == ' ' || text[end] == '-'))
            ++end;
        end = digits_at(text, end, count);
    }
    if (end == std::string_view::npos || !boundary_at(text, end))
        return std::nullopt;
    return end;
}

std::optional<std::size_t> date_end(std::string_view text, std::size_t at) {
    struct Form {
        std::size_t first, second, third;
        char separator;
    };
    for (const Form form : {Form{4, 2, 2, '-'}, Form{2, 2, 4, '/'}}) {
        std::size_t end = digits_at(text, at, form.first);
        if (end == std::string_view::npos || end >= text.size() || text[end] != form.separator)
            continue;
        end = digits_at(text, end + 1, form.second);
        if (end == std::string_view::npos || end >= text.size() || text[end] != form.separator)
            continue;
        end = digits_at(text, end + 1, form.third);
        if (end != std::string_view::npos && boundary_at(text, end))
            return end;
    }
    return std::nullopt;
}

// Replaces each match, left to right and without overlap, that starts at a word boundary.
std::string replace_matches(std::string_view text, Matcher matcher) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (boundary_at(text, at)) {
            if (const auto end = matcher(text, at)) {
                out += masked;
                at = *end;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

// The end of the greedy match of a base64 run [run_start, run_end) followed by up to two "=", trying the
// longest first and backing off one character at a time, as the pattern's backtracking does. The end found
// does not depend on where in the run the match starts, so it is worked out once per run.
std::optional<std::size_t> base64_run_end(std::string_view text, std::size_t run_start, std::size_t run_end) {
    std::size_t padding = 0;
    while (padding < 2 && run_end + padding < text.size() && text[run_end + padding] == '=')
        ++padding;
    for (std::size_t taken = padding + 1; taken-- > 0;) {
        if (boundary_at(text, run_end + taken))
            return run_end + taken;
    }
    for (std::size_t end = run_end; end-- > run_start + base64_minimum;) {
        if (boundary_at(text, end))
            return end;
    }
    return std::nullopt;
}

std::string replace_base64_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_base64(text[at])) {
            out += text[at++];
            continue;
        }
        std::size_t run_end = at;
        while (run_end < text.size() && is_base64(text[run_end]))
            ++run_end;
        const auto end = base64_run_end(text, at, run_end);
        // The class part of the match ends at the run's end, or at `end` when the match backed off into it.
        const std::size_t class_end = end ? std::min(*end, run_end) : 0;
        std::size_t start = at;
        for (; start < run_end; ++start) {
            if (end && class_end >= start + base64_minimum && boundary_at(text, start))
                break;
        }
        out.append(text.substr(at, start - at));
        if (start == run_end) {
            at = run_end;
            continue;
        }
        out += masked;
        at = *end;
    }
    return out;
}

std::string cap_length(std::string text) {
    if (unicode::utf16_length(text) <= length_cap)
        return text;
    std::size_t at = 0;
    for (std::size_t kept = 0; kept < length_cap && at < text.size(); ++kept)
        (void)unicode::next_code_point(text, at);
    text.resize(at);
    text += truncated;
    return text;
}

}  // namespace

std::string redact_text(std::string_view text) {
    if (text.empty())
        return {};
    std::string result(text);
    if (const auto start = payload_start(text)) {
        result = fmt::format("{}[payload redacted: {} chars]", text.substr(0, *start),
                             unicode::utf16_length(text.substr(*start)));
    }
    result = replace_base64_runs(result);
    result = replace_matches(result, digit_group_end);
    result = replace_matches(result, date_end);
    return cap_length(std::move(result));
}

}  // namespace zorvi::integrations

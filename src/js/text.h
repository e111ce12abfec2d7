// JavaScript's white space and the trimming of String.prototype.trim and its relatives, over UTF-8 text.
// Pure functions; any thread. Trimming returns a view into the given text and never copies.
#pragma once

#include <string_view>

namespace zorvi::js {

// The ECMAScript WhiteSpace and LineTerminator set: U+0009 to U+000D, U+0020, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
[[nodiscard]] bool is_whitespace(char32_t c) noexcept;

// The text without leading and trailing JavaScript white space (String.prototype.trim).
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// The text without leading JavaScript white space (String.prototype.trimStart).
[[nodiscard]] std::string_view trim_start(std::string_view text) noexcept;

// The text without leading and trailing Unicode white space: the characters with the White_Space
// property and U+FEFF, which is the JavaScript set plus U+0085.
[[nodiscard]] std::string_view trim_unicode(std::string_view text) noexcept;

// The text without leading and trailing characters of Unicode's White_Space property alone: the
// JavaScript set without U+FEFF, which is no such character, and with U+0085.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace zorvi::js

namespace zorvi {

// The names under which the record-system modules call the same operations.
[[nodiscard]] inline std::string_view js_trim(std::string_view text) noexcept {
    return js::trim(text);
}
[[nodiscard]] inline bool is_js_whitespace(char32_t c) noexcept {
    return js::is_whitespace(c);
}

}  // namespace zorvi

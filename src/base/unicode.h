// UTF-8, UTF-16 and code points. Pure functions; any thread.
//
// Lossy decoding replaces each maximal ill-formed subsequence with U+FFFD, as the Unicode standard's
// recommended practice and the WHATWG Encoding standard do; lone surrogates in UTF-16 become U+FFFD too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::unicode {

inline constexpr char32_t replacement_character = U'\uFFFD';

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Decodes one code point at `at`, advancing it; ill-formed input yields U+FFFD and skips the maximal
// ill-formed subsequence. `at` must be below text.size().
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& at);

[[nodiscard]] std::u32string decode_utf8(std::string_view text);
[[nodiscard]] std::optional<std::u32string> decode_utf8_strict(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);

// The same text with every ill-formed subsequence replaced; returns a copy even when nothing changes.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);

// The length in UTF-16 code units of the (lossily decoded) text: what JavaScript's `length` gives.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

}  // namespace zorvi::unicode

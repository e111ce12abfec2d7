// Letter case of UTF-8 text, the same on every build: no locale and no platform call is involved.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::text_case {

// The Unicode version of the lowercase mapping.
[[nodiscard]] std::string_view unicode_version();

// The simple (one to one) lowercase mapping of the Unicode Character Database; a code point without one
// is returned unchanged.
[[nodiscard]] char32_t to_lower(char32_t code_point);

// The text with every code point lowered by `to_lower`. Ill-formed UTF-8 comes out as U+FFFD.
[[nodiscard]] std::string to_lower(std::string_view text);

// The text with only A to Z changed, byte by byte; other bytes, UTF-8 sequences included, pass unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

}  // namespace zorvi::text_case

// Letter case of UTF-8 text, the same on every build: no locale and no platform call is involved.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::text_case {

// The Unicode version of the lowercase mapping.
[[nodiscard]] std::string_view unicode_version();

// The text lower-cased as JavaScript's toLowerCase does it: the full lowercase mapping of the Unicode
// Character Database (one code point may become two), with the final-sigma rule. Ill-formed UTF-8 comes out
// as U+FFFD.
[[nodiscard]] std::string to_lower(std::string_view text);

// The text with only A to Z changed, byte by byte; other bytes, UTF-8 sequences included, pass unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

}  // namespace zorvi::text_case

// Escaping of text for XML that the program writes itself (toasts, pipe messages, built documents). Each
// writer names the characters that its place in the document must not hold as they are; each becomes its
// entity or character reference. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::xml {

// The characters of `text` that appear in `escaped` written as "&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;", "&#x9;", "&#xA;" or "&#xD;"; every other character, and a listed one with no reference here,
// stays as it is.
void append_escaped(std::string& out, std::string_view text, std::string_view escaped);
[[nodiscard]] std::string escape(std::string_view text, std::string_view escaped);

// What element text and attribute values escape in full: "&", "<", ">", '"' and "'".
inline constexpr std::string_view markup_characters = "&<>\"'";

}  // namespace zorvi::xml

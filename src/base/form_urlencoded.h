// The application/x-www-form-urlencoded format of HTML forms and URL queries, parsed and serialised as
// the WHATWG URL Standard says (UTF-8 only). Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::form_urlencoded {

using Pair = std::pair<std::string, std::string>;

// Splits "a=1&b=%20x+y" into its name and value pairs, in order: '+' reads as a space, percent escapes
// are decoded and ill-formed UTF-8 becomes U+FFFD. Never fails; empty sequences between '&' are skipped and
// a sequence without '=' has an empty value.
[[nodiscard]] std::vector<Pair> parse(std::string_view input);

// Joins pairs as "a=1&b=%20x+y" would be read back: spaces as '+', everything but ASCII alphanumerics and
// * - . _ percent-encoded.
[[nodiscard]] std::string serialize(std::span<const Pair> pairs);

}  // namespace zorvi::form_urlencoded

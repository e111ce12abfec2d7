// Unicode lower-casing (the full lower-case mapping of the Unicode character database, with the final-sigma
// rule), for comparing names and paths the way people read them. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::os {

// The text with every character lower-cased; ill-formed UTF-8 is first decoded with U+FFFD. A capital
// sigma that ends a word becomes the final small sigma.
[[nodiscard]] std::string to_lower_case(std::string_view text);

}  // namespace zorvi::os

// The syntax of HTTP header fields as this client sends and keeps them. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::net {

// A non-empty token of RFC 9110: letters, digits and !#$%&'*+-.^_`|~.
[[nodiscard]] bool is_field_name(std::string_view name);

// No control character but the tab: no byte below 0x20 other than 0x09, and no 0x7F. So CR and LF, which
// would start another header, never reach the wire.
[[nodiscard]] bool is_field_value(std::string_view value);

// ASCII lower case of a header name.
[[nodiscard]] std::string lower_name(std::string_view name);

// True when the names are equal ignoring ASCII letter case.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

// The value as kept from an answer: unchanged when every byte is the tab or 0x20-0x7E, else empty.
[[nodiscard]] std::string answer_value(std::string_view value);

}  // namespace zorvi::net

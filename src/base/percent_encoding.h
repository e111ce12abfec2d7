// Percent-encoding and -decoding of URL text with the WHATWG URL Standard's encode sets. Pure functions;
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::percent_encoding {

// Each set holds the one before it and more, except that the fragment set stands apart from query and
// beyond. Every set holds the C0 controls and all code points above U+007E.
enum class EncodeSet {
    c0_control,       // opaque paths and opaque hosts
    fragment,         // adds space " < > `
    query,            // adds space " # < > to the C0 controls
    special_query,    // the query set and ': queries of special URLs
    path,             // the query set and ? ^ ` { }
    userinfo,         // the path set and / : ; = @ [ \ ] |
    component,        // the userinfo set and $ % & + ,: what a URL component encoder leaves safe
    form_urlencoded,  // the component set and ! ' ( ) ~
};

// Whether an ASCII byte is encoded in `set`; bytes above 0x7E always are.
[[nodiscard]] bool encodes(EncodeSet set, unsigned char byte);

// Appends the UTF-8 of `text` with every byte in `set` written as %XX (upper-case hex). Ill-formed UTF-8 is
// first replaced by U+FFFD. With `space_as_plus`, a space becomes '+' instead of %20.
void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool space_as_plus = false);
[[nodiscard]] std::string encode(std::string_view text, EncodeSet set, bool space_as_plus = false);

// Replaces each % followed by two hex digits with the byte they name; any other % stays as it is. The result
// is bytes, not necessarily UTF-8.
[[nodiscard]] std::string decode(std::string_view text);

// The value of one hexadecimal digit of either case, or -1 for any other character: for readers of
// escapes whose rules differ from `decode`'s.
[[nodiscard]] constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace zorvi::percent_encoding

/*
 * Converts between form-encoded text and name/value pairs, leaving the escaping itself to
 * percent_encoding. Parsing cuts the text at '&' and then at '=' before decoding, so an escaped
 * separator such as %26 stays part of its name or value.
 */
#include "base/form_urlencoded.h"

#include <algorithm>

#include "base/percent_encoding.h"
#include "base/unicode.h"

namespace zorvi::form_urlencoded {
namespace {

// '+' must become a space before the escapes are decoded; the other way round, the plus from "%2B"
// would turn into a space too. UTF-8 is repaired last because decoding can produce ill-formed
// bytes, as "%FF" does.
std::string decode_part(std::string_view part) {
    std::string spaced(part);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return unicode::to_valid_utf8(percent_encoding::decode(spaced));
}

}  // namespace

std::vector<Pair> parse(std::string_view input) {
    std::vector<Pair> pairs;
    while (!input.empty()) {
        const std::size_t amp = input.find('&');
        const std::string_view sequence = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
        if (sequence.empty()) {
            continue;
        }
        // Only the first '=' separates: "f==g" gives the name "f" and the value "=g".
        const std::size_t equals = sequence.find('=');
        const std::string_view name = sequence.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
        pairs.emplace_back(decode_part(name), decode_part(value));
    }
    return pairs;
}

std::string serialize(std::span<const Pair> pairs) {
    using percent_encoding::EncodeSet;
    std::string out;
    for (const auto& [name, value] : pairs) {
        // A non-empty output means a pair was already written, since even a pair of empty strings
        // adds "=".
        if (!out.empty()) {
            out += '&';
        }
        percent_encoding::append_encoded(out, name, EncodeSet::form_urlencoded, true);
        out += '=';
        percent_encoding::append_encoded(out, value, EncodeSet::form_urlencoded, true);
    }
    return out;
}

}  // namespace zorvi::form_urlencoded

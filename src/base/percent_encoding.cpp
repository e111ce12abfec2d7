/*
 * Escapes text byte by byte against tables of 128 flags, one for each encode set, which are built
 * at compile time. `encode` and `append_encoded` first make sure the text is well-formed UTF-8 and
 * then share one loop that writes the escapes; `encodes` asks the same tables about a single byte.
 * `decode` uses no table and does not check that its result is UTF-8.
 */
#include "base/percent_encoding.h"

#include <array>
#include <cstddef>

#include "base/unicode.h"

namespace zorvi::percent_encoding {
namespace {

using AsciiSet = std::array<bool, 128>;

// Works on its own copy, so the set passed in stays as it was. `added` must be ASCII, since each
// character is an index into 128 entries.
constexpr AsciiSet with(AsciiSet set, std::string_view added) {
    for (char c : added) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

constexpr AsciiSet c0_controls() {
    AsciiSet set{};
    for (std::size_t c = 0; c < 0x20; ++c) {
        set[c] = true;
    }
    set[0x7F] = true;
    return set;
}

constexpr AsciiSet c0_control_set = c0_controls();
// Each set is built from one defined above it, so the order of these lines matters. The query set
// starts again from the controls because it leaves out the backtick that the fragment set has.
constexpr AsciiSet fragment_set = with(c0_control_set, " \"<>`");
constexpr AsciiSet query_set = with(c0_control_set, " \"#<>");
constexpr AsciiSet special_query_set = with(query_set, "'");
constexpr AsciiSet path_set = with(query_set, "?^`{}");
constexpr AsciiSet userinfo_set = with(path_set, "/:;=@[\\]|");
constexpr AsciiSet component_set = with(userinfo_set, "$%&+,");
constexpr AsciiSet form_urlencoded_set = with(component_set, "!'()~");

constexpr const AsciiSet& table(EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control:
            return c0_control_set;
        case EncodeSet::fragment:
            return fragment_set;
        case EncodeSet::query:
            return query_set;
        case EncodeSet::special_query:
            return special_query_set;
        case EncodeSet::path:
            return path_set;
        case EncodeSet::userinfo:
            return userinfo_set;
        case EncodeSet::component:
            return component_set;
        case EncodeSet::form_urlencoded:
            return form_urlencoded_set;
    }
    // Reached only by a value that is none of the enumerators, which then gets the widest set.
    return form_urlencoded_set;
}

void append_bytes_encoded(std::string& out, std::string_view bytes, const AsciiSet& set, bool space_as_plus) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : bytes) {
        // A plain char may be negative for bytes from 0x80 up, which would break both the
        // comparison and the index.
        const auto byte = static_cast<unsigned char>(c);
        if (space_as_plus && byte == ' ') {
            // Tested before the set, so a space becomes '+' even under c0_control, which would
            // otherwise leave it alone.
            out += '+';
        } else if (byte >= 0x80 || set[byte]) {
            // Bytes from 0x80 up get here without a table lookup, as the table ends at 0x7F. 0xC3
            // splits into 12 and 3 and gives %C3.
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
}

}  // namespace

bool encodes(EncodeSet set, unsigned char byte) {
    return byte >= 0x80 || table(set)[byte];
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool space_as_plus) {
    if (unicode::is_valid_utf8(text)) {
        append_bytes_encoded(out, text, table(set), space_as_plus);
    } else {
        // The repaired text is a temporary that lives until this call returns, long enough for the
        // view of it.
        append_bytes_encoded(out, unicode::to_valid_utf8(text), table(set), space_as_plus);
    }
}

std::string encode(std::string_view text, EncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(text.size());
    append_encoded(out, text, set, space_as_plus);
    return out;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The input is read once and output is never read again, so "%2541" becomes "%41" and not
        // "A". A % too near the end for two digits is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits; the loop itself steps over the %.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace zorvi::percent_encoding

/*
 * Trims UTF-8 text by decoding one character at a time at an end and asking a predicate whether it
 * may go. The public trims share one loop for each end and differ in the predicate; where both
 * ends are trimmed, the trailing loop works on what the leading one left. The predicates build on
 * the JavaScript set: one adds U+0085, and the next takes U+FEFF away from that. Bytes that do not
 * decode stop the loop.
 */
#include "js/text.h"

#include <cstddef>
#include <optional>

namespace zorvi::js {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

[[nodiscard]] bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes a well-formed sequence of up to three bytes at `at`; every white-space character is that
// short. Ill-formed bytes are never white space, as they decode to U+FFFD.
[[nodiscard]] std::optional<Decoded> decode_short(std::string_view text, std::size_t at) {
    // Nothing checks the index, so `at` must lie inside the text and `left` must be tested before
    // a later byte is read. Without the cast, a signed `char` would make bytes from 0x80 up
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    // Leads 0xC0 and 0xC1 are refused because they could only spell characters that fit in one
    // byte. C2 A0 gives 2 << 6 | 0x20, which is U+00A0.
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && is_continuation(byte(1))) {
        return Decoded{static_cast<char32_t>((lead & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
    }
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && is_continuation(byte(1)) && is_continuation(byte(2))) {
        // After 0xE0, a second byte below 0xA0 would spell a value under U+0800, which two bytes
        // can hold; after 0xED, one from 0xA0 up would spell a surrogate.
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) >= 0xA0;
        if (overlong || surrogate) {
            return std::nullopt;
        }
        return Decoded{static_cast<char32_t>((lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)),
                       3};
    }
    // Four-byte characters end here too, even when well-formed; none is white space, so the loops
    // would stop at them anyway.
    return std::nullopt;
}

template <class IsSpace>
[[nodiscard]] std::string_view drop_leading(std::string_view text, IsSpace is_space) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = decode_short(text, at);
        if (!decoded || !is_space(decoded->code_point)) {
            break;
        }
        // Decoding succeeds only when all bytes of the character are present, so `at` never passes
        // the size and `substr` cannot throw out of the `noexcept` callers.
        at += decoded->length;
    }
    return text.substr(at);
}

// The last character starts at most two continuation bytes before the end; it counts only when it
// decodes to exactly the bytes that remain.
template <class IsSpace>
[[nodiscard]] std::string_view drop_trailing(std::string_view text, IsSpace is_space) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 3 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const auto decoded = decode_short(text, start);
        // The length test matters for C2 A0 80: decoding from offset 0 gives a two-byte space, but
        // three bytes remain. Removing two from the end would then cut the space in half.
        if (!decoded || start + decoded->length != text.size() || !is_space(decoded->code_point)) {
            break;
        }
        text.remove_suffix(decoded->length);
    }
    return text;
}

[[nodiscard]] bool is_unicode_whitespace(char32_t c) noexcept {
    return c == U'\u0085' || is_whitespace(c);
}

[[nodiscard]] bool has_white_space_property(char32_t c) noexcept {
    return c != U'\uFEFF' && is_unicode_whitespace(c);
}

}  // namespace

bool is_whitespace(char32_t c) noexcept {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case U'\u00A0':
        case U'\u1680':
        case U'\u2028':
        case U'\u2029':
        case U'\u202F':
        case U'\u205F':
        case U'\u3000':
        case U'\uFEFF':
            return true;
        default:
            return c >= U'\u2000' && c <= U'\u200A';
    }
}

std::string_view trim(std::string_view text) noexcept {
    return drop_trailing(drop_leading(text, is_whitespace), is_whitespace);
}

std::string_view trim_start(std::string_view text) noexcept {
    return drop_leading(text, is_whitespace);
}

std::string_view trim_unicode(std::string_view text) noexcept {
    return drop_trailing(drop_leading(text, is_unicode_whitespace), is_unicode_whitespace);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    return drop_trailing(drop_leading(text, has_white_space_property), has_white_space_property);
}

}  // namespace zorvi::js

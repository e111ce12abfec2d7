/*
 * Converts between UTF-8, UTF-16 and code points. Every reader of UTF-8 here goes through
 * `decode_one`, which takes one code point, moves the caller's position and reports ill-formed
 * input by a flag; the lossy functions ignore that flag and the strict ones stop on it. Every
 * writer of UTF-8 goes through `append_utf8`, so the output is well-formed whatever code points
 * come in. Nothing is shared between calls.
 */
#include "base/unicode.h"

namespace zorvi::unicode {
namespace {

constexpr bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}
constexpr bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The lead byte's sequence length and the allowed range of its second byte (Unicode table 3-7), which
// rules out overlong forms, surrogates and values above U+10FFFF.
struct LeadRule {
    int length;
    unsigned char second_low;
    unsigned char second_high;
};

// The narrowed second bytes sit exactly at the limits: E0 A0 80 is U+0800, the first value that
// needs three bytes; ED 9F BF is U+D7FF, the last before the surrogates; F0 90 80 80 is U+10000;
// F4 8F BF BF is U+10FFFF.
constexpr LeadRule lead_rule(unsigned char b) {
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    // Has to be tested before the E1 to EF range, which contains it and would let surrogates
    // through.
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    // Length 0 marks a byte that can't start a sequence: a continuation byte, C0, C1, or F5 and
    // above.
    return {0, 0, 0};
}

// Decodes one code point; `valid` is cleared when the replacement character stands for ill-formed input.
char32_t decode_one(std::string_view text, std::size_t& at, bool& valid) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    const LeadRule rule = lead_rule(lead);
    if (rule.length == 1) {
        return lead;
    }
    if (rule.length == 0) {
        valid = false;
        return replacement_character;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for length 2, 3 or 4. E2 82 AC
    // starts with 0x2, grows to 0x82 and ends as 0x20AC.
    char32_t value = lead & (0xFF >> (rule.length + 1));
    for (int i = 1; i < rule.length; ++i) {
        if (at >= text.size()) {
            valid = false;
            return replacement_character;
        }
        const auto b = static_cast<unsigned char>(text[at]);
        const bool fits = i == 1 ? (b >= rule.second_low && b <= rule.second_high) : is_continuation(b);
        // The rejected byte is not consumed, so the next call reads it as a lead byte: E2 82 'z'
        // gives one U+FFFD and then 'z'.
        if (!fits) {
            valid = false;
            return replacement_character;
        }
        value = (value << 6) | (b & 0x3F);
        ++at;
    }
    return value;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& at) {
    bool valid = true;
    return decode_one(text, at, valid);
}

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    for (std::size_t at = 0; at < text.size() && valid;) {
        // Markup and most text are ASCII, which needs no decoding.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        decode_one(text, at, valid);
    }
    return valid;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so this is room enough. Each call consumes at least
    // one byte, which ends the loop.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        out += next_code_point(text, at);
    }
    return out;
}

// Judges by the flag and not by the decoded value, because a properly encoded U+FFFD (EF BF BD) in
// the input is valid.
std::optional<std::u32string> decode_utf8_strict(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    bool valid = true;
    for (std::size_t at = 0; at < text.size();) {
        out += decode_one(text, at, valid);
        if (!valid) {
            return std::nullopt;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || is_surrogate(c)) {
        c = replacement_character;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        append_utf8(out, c);
    }
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        append_utf8(out, next_code_point(text, at));
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten
            // 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bounds test precedes the look at the next unit, so a high surrogate at the very end
        // counts as lone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);  // a lone surrogate becomes U+FFFD there
    }
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Counts the units `utf8_to_utf16` would produce without building the string.
        units += next_code_point(text, at) >= 0x10000 ? 2 : 1;
    }
    return units;
}

}  // namespace zorvi::unicode

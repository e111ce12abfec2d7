/*
 * Lower-cases UTF-8 by decoding it to code points, mapping each one and appending the result as
 * UTF-8 again. ASCII takes a shortcut; other code points try the final-sigma rule, then the
 * one-to-many mappings, then the runs of simple mappings, and the first match wins. The two ASCII
 * functions skip decoding and work on bytes.
 */
#include "base/text_case.h"

#include <algorithm>
#include <span>

#include "base/text_case_data.h"
#include "base/unicode.h"

namespace zorvi::text_case {
namespace {

namespace data = text_case_data;

char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char32_t capital_sigma = U'\u03A3';
constexpr char32_t final_small_sigma = U'\u03C2';

// Relies on sorted ranges: the last one that starts at or before `c` is the only candidate. With
// 10 to 20 and 30 to 40, c = 25 picks the first range and fails because 25 > 20.
bool in_ranges(std::span<const data::CodeRange> ranges, char32_t c) {
    const auto found = std::ranges::upper_bound(ranges, c, {}, &data::CodeRange::first);
    return found != ranges.begin() && c <= std::prev(found)->last;
}

bool is_cased(char32_t c) {
    return in_ranges(data::cased_ranges, c);
}
bool is_case_ignorable(char32_t c) {
    return in_ranges(data::case_ignorable_ranges, c);
}

char32_t simple_lower(char32_t c) {
    const auto found = std::ranges::upper_bound(data::lower_runs, c, {}, &data::LowerRun::first);
    if (found == data::lower_runs.begin()) {
        return c;
    }
    const auto& run = *std::prev(found);
    // In a run with stride 2 that starts at 0x100, 0x101 leaves remainder 1 and stays unchanged.
    if (c > run.last || (c - run.first) % run.stride != 0) {
        return c;
    }
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

// The capital sigma at `at` ends a word: a cased letter comes before it and none after it, looking
// through case-ignorable characters both ways.
bool ends_word(const std::u32string& text, std::size_t at) {
    auto before = at;
    bool cased_before = false;
    while (before > 0) {
        const char32_t c = text[--before];
        // Ignorable is tested first, so a character in both tables is looked through and not taken
        // as a letter.
        if (!is_case_ignorable(c)) {
            cased_before = is_cased(c);
            break;
        }
    }
    if (!cased_before) {
        return false;
    }
    for (auto after = at + 1; after < text.size(); ++after) {
        if (!is_case_ignorable(text[after])) {
            return !is_cased(text[after]);
        }
    }
    return true;
}

}  // namespace

std::string_view unicode_version() {
    return data::unicode_version;
}

std::string to_lower(std::string_view text) {
    const std::u32string code_points = unicode::decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < code_points.size(); ++at) {
        const char32_t c = code_points[at];
        if (c < 0x80) {
            out.push_back(ascii_lower_char(static_cast<char>(c)));
            continue;
        }
        // Has to come before the table lookups, which see one code point without its neighbours.
        if (c == capital_sigma && ends_word(code_points, at)) {
            unicode::append_utf8(out, final_small_sigma);
            continue;
        }
        const auto special = std::ranges::find(data::special_lowers, c, &data::SpecialLower::code_point);
        if (special != data::special_lowers.end()) {
            for (const char32_t lower : special->lower) {
                unicode::append_utf8(out, lower);
            }
            continue;
        }
        unicode::append_utf8(out, simple_lower(c));
    }
    return out;
}

// Bytes of multi-byte UTF-8 sequences are 0x80 or above and so never fall between 'A' and 'Z'.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower_char);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_upper_char);
    return out;
}

}  // namespace zorvi::text_case

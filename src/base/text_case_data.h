// The character tables behind text_case::to_lower (base/text_case.h), generated from the Unicode character
// database by scripts/generate-text-case-data.py. Each table is sorted by code point.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorvi::text_case_data {

// Code points first, first + stride, ... up to last lower-case to themselves plus delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t delta;
};

// A code point whose lower case is several code points.
struct SpecialLower {
    char32_t code_point;
    std::u32string_view lower;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const std::string_view unicode_version;
extern const std::array<LowerRun, 181> lower_runs;
extern const std::array<SpecialLower, 1> special_lowers;
// The characters that have case, and those that the final-sigma rule looks through.
extern const std::array<CodeRange, 155> cased_ranges;
extern const std::array<CodeRange, 427> case_ignorable_ranges;

}  // namespace zorvi::text_case_data

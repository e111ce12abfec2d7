// Compression of TIFF strips by the system's TIFF library: CCITT Group 4 for one-bit pages and LZW for
// any page. Each strip is an independent coded stream. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zorvi::imaging {

enum class StripCoding { Group4, Lzw };

struct StripLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rows_per_strip = 0;
    std::uint16_t samples_per_pixel = 1;
    std::uint16_t bits_per_sample = 8;
    // 0 white is zero (one-bit pages: bit 1 is black), 1 black is zero, 2 RGB.
    std::uint16_t photometric = 1;
};

// The coded strips of `rows` (packed rows for one-bit layouts, whole bytes otherwise), in strip order.
// Fails with the library's words.
[[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>, std::string> encode_strips(
    std::span<const std::uint8_t> rows, const StripLayout& layout, StripCoding coding);

}  // namespace zorvi::imaging

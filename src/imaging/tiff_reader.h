// Reading the first image of a TIFF file that a scanner sent, by the system's TIFF library. Pure; any
// thread. The file is outside input: nothing beyond the decoding limit below is allocated for it.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zorvi::imaging {

// The most the library may allocate at once for one file, and the most its decoded pixels may take.
constexpr std::uint64_t max_tiff_decode_bytes = 536870912;

struct TiffImage {
    // Gray: one byte per pixel; otherwise red, green, blue. Rows top to bottom without padding.
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool gray = false;
};

// A gray image (8 or 16 bits per sample, with or without alpha) as 8-bit luminance, every other image as
// 8-bit red, green and blue with any alpha dropped. Fails, without a description, for a damaged or
// unsupported file and for one whose pixels would pass max_tiff_decode_bytes.
[[nodiscard]] Result<TiffImage, std::monostate> decode_tiff_first_image(std::span<const std::uint8_t> bytes);

}  // namespace zorvi::imaging

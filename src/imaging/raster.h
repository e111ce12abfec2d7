// The page image that every stage of the scan pipeline works on, the test for the narrowest kind its pixels
// need, and the conversions between kinds. Pure functions on values; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvi::imaging {

enum class RasterKind : std::uint8_t {
    Bilevel,  // one byte per pixel, 0 black or 255 white and nothing else
    Gray,     // one byte per pixel, 0 black to 255 white
    Rgb,      // three bytes per pixel: red, green, blue
};

// Where the pixels came from: the scanner's own samples, or a decoded JPEG or PNG file.
enum class RasterSource : std::uint8_t { Raw, FromJpeg, FromPng };

struct Raster {
    // Rows top to bottom, without padding.
    std::vector<std::uint8_t> data;
    double dpi = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RasterKind kind = RasterKind::Gray;
    RasterSource source = RasterSource::Raw;
};

// An image's size in pixels, as a file header states it.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

[[nodiscard]] constexpr std::uint32_t bytes_per_pixel(RasterKind kind) {
    return kind == RasterKind::Rgb ? 3 : 1;
}

// The narrowest kind that holds the raster's pixels without loss.
[[nodiscard]] RasterKind classify_raster(const Raster& raster);

// A copy in the larger of `minimum` and the raster's narrowest kind. From colour to one channel the red
// sample is kept, which loses nothing because classification allows that only for gray pixels.
[[nodiscard]] Raster convert_raster(const Raster& raster, RasterKind minimum);

// The pixels as red, green, blue samples.
[[nodiscard]] std::vector<std::uint8_t> to_rgb(const Raster& raster);

// Packs a one-channel raster to one bit per pixel, most significant bit first, each row padded to a whole
// byte with the white bit. A value of 128 or more is white.
[[nodiscard]] std::vector<std::uint8_t> pack_bits(const Raster& raster, bool white_bit);

// Whether pixel (x, y) counts as ink for skew detection.
[[nodiscard]] bool is_dark(const Raster& raster, std::uint32_t x, std::uint32_t y);

}  // namespace zorvi::imaging

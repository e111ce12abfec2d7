// PNG page files: decoding into a raster with the file's own resolution, and encoding a raster in its
// narrowest form. Pure functions; any thread. Failures are complete sentences for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/raster.h"

namespace zorvi::imaging {

// Bilevel for 1-bit gray and black-and-white palettes, Gray for 8-bit gray and the identity gray palette,
// Rgb for every other file (alpha dropped); source FromPng. The dpi comes from a pHYs chunk in metres,
// else `default_dpi`. Fails with "The scanned page could not be read: " and the decoder's words (damaged,
// truncated, or a chunk above 64 MiB), and with the too-large text for a header whose pixels would pass
// max_page_rgb_bytes.
[[nodiscard]] Result<Raster, std::string> decode_png_page(std::span<const std::uint8_t> bytes,
                                                          double default_dpi);

// The size in the header, read by the library without decoding a pixel; nothing for a file whose header it
// cannot read.
[[nodiscard]] std::optional<ImageSize> read_png_size(std::span<const std::uint8_t> bytes);

// IHDR, pHYs, IDAT and IEND only: 1-bit gray for black-and-white pixels (white is 1), 8-bit gray, or 8-bit
// colour, whichever is narrowest. Fails with "Could not encode the scanned page as PNG: " and the words of
// the encoder.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> encode_png(const Raster& raster);

// As encode_png, but gives up and answers nothing as soon as the file would be larger than `limit` bytes.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>, std::string> encode_png_within(
    const Raster& raster, std::size_t limit);

}  // namespace zorvi::imaging

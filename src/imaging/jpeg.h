// JPEG page files: decoding into a raster with the file's own resolution, baseline JFIF encoding, and a
// header probe that reads size, components and density without decoding. Pure functions; any thread.
// Failures are complete sentences for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/raster.h"

namespace zorvi::imaging {

struct JpegProbe {
    // Dots per inch; 0 when the file gives none.
    double x_density = 0;
    double y_density = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
    bool has_jfif = false;
    bool has_exif = false;
};

// The baseline frame's size and components and the density of its JFIF or Exif header. Nothing for data
// that is not a baseline JPEG or whose segments do not fit: this never fails and never decodes.
[[nodiscard]] std::optional<JpegProbe> probe_jpeg(std::span<const std::uint8_t> bytes);

// The frame's size from the header, read by the library without decoding a pixel; nothing for a file whose
// header it cannot read. Any frame type, progressive ones included.
[[nodiscard]] std::optional<ImageSize> read_jpeg_size(std::span<const std::uint8_t> bytes);

// A Gray raster for one-channel files, Rgb for every other (CMYK and YCCK files included), source
// FromJpeg. The dpi is the file's density when it states one, else `default_dpi`. Fails with "The scanned
// page could not be read: " and the decoder's words for damaged or truncated data, and with the too-large
// text for a header whose pixels would pass max_page_rgb_bytes.
[[nodiscard]] Result<Raster, std::string> decode_jpeg_page(std::span<const std::uint8_t> bytes,
                                                           double default_dpi);

// A baseline JFIF file with three 1x1-sampled components at `quality` (0 counts as 1, above 100 as 100)
// and the raster's dpi as its density. Fails with "Could not encode the scanned page as JPEG: " and the
// encoder's words; among them a side above 65500 pixels, the JPEG library's own limit (fixed when the
// library is built, a little under the 65535 the format allows), which no page from a scanner reaches.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> encode_jpeg(const Raster& raster, int quality);

}  // namespace zorvi::imaging

// Lossless JBIG2 coding of a black-and-white page as one generic region, in the embedded form that a PDF
// JBIG2Decode filter reads (no file header, no end-of-page or end-of-file segment). Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/raster.h"

namespace zorvi::imaging {

// A page-information segment and one immediate lossless generic region coded with the arithmetic coder,
// template 0 and its nominal adaptive pixels. A value below 128 is black.
[[nodiscard]] std::vector<std::uint8_t> encode_jbig2(const Raster& raster);

}  // namespace zorvi::imaging

// Turning a page: exact quarter turns, and free angles by bilinear interpolation over a white background.
// Pure functions; any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "imaging/prepared_page.h"
#include "imaging/raster.h"

namespace zorvi::imaging {

// The raster turned clockwise by `degrees`. Within 0.001 of a multiple of 90 the turn is an exact copy of
// pixels; any other angle interpolates in colour, the result staying Bilevel only when the source was
// black and white throughout (a gray page turned by a free angle becomes Rgb).
[[nodiscard]] Raster rotate_raster(const Raster& raster, double degrees);

// The prepared page decoded and turned by its rotation. Fails with the decoder's sentence.
[[nodiscard]] Result<Raster, std::string> load_raster(const PreparedPage& page);
// The same, taking a lossless page's raster over instead of copying it.
[[nodiscard]] Result<Raster, std::string> load_raster(PreparedPage&& page);

}  // namespace zorvi::imaging

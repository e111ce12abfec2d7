// A checked page as the scan pipeline keeps it between the scanner and the output encoders: a complete PNG
// or JPEG file with its resolution and the rotation still to be applied.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/raster.h"

namespace zorvi::imaging {

enum class PageStorage : std::uint8_t { Jpeg = 1, Png = 2 };

struct PreparedPage {
    // Whether the page must be turned when it is output, by `angle` degrees clockwise in [0, 360).
    bool rotate = false;
    double angle = 0;
    std::vector<std::uint8_t> data;
    PageStorage storage = PageStorage::Png;
    double dpi = 0;
    // For a page kept losslessly: exactly the raster that decoding `data` gives, held while the page is in
    // flight so that the writer need not decode it again. `data` may then be left empty, since nothing
    // else reads a lossless page's file.
    std::shared_ptr<Raster> lossless;
};

}  // namespace zorvi::imaging

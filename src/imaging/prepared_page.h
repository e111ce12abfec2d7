// A checked page as the scan pipeline keeps it between the scanner and the output encoders: a complete PNG
// or JPEG file with its resolution and the rotation still to be applied.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvi::imaging {

enum class PageStorage : std::uint8_t { Jpeg = 1, Png = 2 };

struct PreparedPage {
    // Whether the page must be turned when it is output, by `angle` degrees clockwise in [0, 360).
    bool rotate = false;
    double angle = 0;
    std::vector<std::uint8_t> data;
    PageStorage storage = PageStorage::Png;
    double dpi = 0;
};

}  // namespace zorvi::imaging

// A sheet of paper in thousandths of an inch.
#pragma once

#include <cstdint>

namespace zorvi::imaging {

struct PageSize {
    std::uint32_t width_mils = 0;
    std::uint32_t height_mils = 0;
    friend bool operator==(const PageSize&, const PageSize&) = default;
};

}  // namespace zorvi::imaging

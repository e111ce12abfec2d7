#include "imaging/raster.h"

#include <algorithm>
#include <cstddef>

namespace zorvi::imaging {

RasterKind classify_raster(const Raster& raster) {
    const auto& d = raster.data;
    switch (raster.kind) {
        case RasterKind::Bilevel:
            return RasterKind::Bilevel;
        case RasterKind::Gray:
            return std::all_of(d.begin(), d.end(), [](std::uint8_t v) { return v == 0 || v == 255; })
                       ? RasterKind::Bilevel
                       : RasterKind::Gray;
        case RasterKind::Rgb:
            break;
    }
    bool bilevel = true;
    for (std::size_t i = 0; i + 2 < d.size(); i += 3) {
        if (d[i] != d[i + 1] || d[i] != d[i + 2]) {
            return RasterKind::Rgb;
        }
        bilevel = bilevel && (d[i] == 0 || d[i] == 255);
    }
    return bilevel ? RasterKind::Bilevel : RasterKind::Gray;
}

Raster convert_raster(const Raster& raster, RasterKind minimum) {
    const RasterKind target = std::max(minimum, classify_raster(raster));
    Raster out{.data = {},
               .dpi = raster.dpi,
               .width = raster.width,
               .height = raster.height,
               .kind = target,
               .source = raster.source};
    if (target == raster.kind || (target != RasterKind::Rgb && raster.kind != RasterKind::Rgb)) {
        out.data = raster.data;
    } else if (target == RasterKind::Rgb) {
        out.data = to_rgb(raster);
    } else {
        out.data.reserve(raster.data.size() / 3);
        for (std::size_t i = 0; i + 2 < raster.data.size(); i += 3) {
            out.data.push_back(raster.data[i]);
        }
    }
    return out;
}

std::vector<std::uint8_t> to_rgb(const Raster& raster) {
    if (raster.kind == RasterKind::Rgb) {
        return raster.data;
    }
    std::vector<std::uint8_t> out(raster.data.size() * 3);
    for (std::size_t i = 0; i < raster.data.size(); ++i) {
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = raster.data[i];
    }
    return out;
}

std::vector<std::uint8_t> pack_bits(const Raster& raster, bool white_bit) {
    const std::size_t row_bytes = (static_cast<std::size_t>(raster.width) + 7) / 8;
    const std::uint8_t fill = white_bit ? 0xFF : 0x00;
    std::vector<std::uint8_t> out(row_bytes * raster.height, fill);
    for (std::size_t y = 0; y < raster.height; ++y) {
        const std::uint8_t* in = raster.data.data() + y * raster.width;
        std::uint8_t* row = out.data() + y * row_bytes;
        for (std::size_t x = 0; x < raster.width; ++x) {
            const bool white = in[x] >= 128;
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
            if (!white) {
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] ^ mask);
            }
        }
    }
    return out;
}

bool is_dark(const Raster& raster, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = static_cast<std::size_t>(y) * raster.width + x;
    switch (raster.kind) {
        case RasterKind::Bilevel:
            return raster.data[at] < 128;
        case RasterKind::Gray:
            return raster.data[at] < 140;
        case RasterKind::Rgb:
            break;
    }
    const std::uint8_t* p = raster.data.data() + at * 3;
    return 299u * p[0] + 587u * p[1] + 114u * p[2] < 140000u;
}

}  // namespace zorvi::imaging

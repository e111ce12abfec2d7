/*
 * Finds the narrowest kind a raster's pixels need, converts between kinds, packs pixels into bits
 * and tests single pixels for ink. convert_raster relies on classify_raster to permit narrowing,
 * so colour is never dropped. Each function works on its arguments alone and leaves the input
 * raster unchanged.
 */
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
            // An empty Gray raster also counts as Bilevel.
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
        // No early exit when this turns false: a later pixel may still be coloured and force Rgb.
        bilevel = bilevel && (d[i] == 0 || d[i] == 255);
    }
    return bilevel ? RasterKind::Bilevel : RasterKind::Gray;
}

Raster convert_raster(const Raster& raster, RasterKind minimum) {
    // Relies on the enum order Bilevel, Gray, Rgb. An Rgb raster holding a gray 7 becomes Gray
    // even when `minimum` is Bilevel.
    const RasterKind target = std::max(minimum, classify_raster(raster));
    Raster out{.data = {},
               .dpi = raster.dpi,
               .width = raster.width,
               .height = raster.height,
               .kind = target,
               .source = raster.source};
    // Bilevel and Gray share one layout, a byte per pixel, so the bytes are copied and only the
    // kind changes.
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
    const std::size_t width = raster.width;
    const std::size_t row_bytes = (width + 7) / 8;
    // The bits are built with white as 1 and inverted at the end when white should be 0, padding
    // included.
    const std::uint8_t flip = white_bit ? 0x00 : 0xFF;
    std::vector<std::uint8_t> out(row_bytes * raster.height);
    for (std::size_t y = 0; y < raster.height; ++y) {
        const std::uint8_t* in = raster.data.data() + y * width;
        std::uint8_t* row = out.data() + y * row_bytes;
        std::size_t x = 0;
        // Whole bytes: the top bit of each value is its whiteness. Eight values are read as one word with
        // the first value in its top byte, and one multiplication gathers their top bits in order.
        for (std::size_t b = 0; b < width / 8; ++b, x += 8) {
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i) {
                word = word << 8 | in[x + i];
            }
            // The mask leaves bits 63, 55, ... 7; the multiplier shifts them by 0, 7, ... 49 to
            // bits 63, 62, ... 56. No two partial products meet, so no carry disturbs the top
            // byte. A white first value followed by seven black ones gives 0x80.
            const auto v =
                static_cast<std::uint8_t>(((word & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
            row[b] = static_cast<std::uint8_t>(v ^ flip);
        }
        if (x < width) {
            std::uint8_t v = 0;
            for (int i = 0; i < 8; ++i) {
                // The width test comes first, so padding is never read from the next row or past
                // the data.
                const bool white = x + i >= width || in[x + i] >= 128;
                v = static_cast<std::uint8_t>(v << 1 | (white ? 1 : 0));
            }
            row[width / 8] = static_cast<std::uint8_t>(v ^ flip);
        }
    }
    return out;
}

// Requires x and y inside the raster; neither is checked.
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
    // The weights add up to 1000, so the threshold matches the 140 used for Gray: a gray pixel of
    // 139 gives 139000 and is dark, one of 140 is not.
    return 299u * p[0] + 587u * p[1] + 114u * p[2] < 140000u;
}

}  // namespace zorvi::imaging

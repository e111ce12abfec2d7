/*
 * Turns raster pages and hands over prepared pages ready for use. Both load_raster overloads end
 * in a raster that is passed on as it is or sent through rotate_raster, which brings the angle
 * into one turn and chooses between copying pixels and resampling. Both kinds of turn walk the
 * destination and look up the source, so no destination pixel is left as a hole.
 */
#include "imaging/rotation.h"

#include <array>
#include <cmath>
#include <cstring>

#include "imaging/jpeg.h"
#include "imaging/png.h"

namespace zorvi::imaging {
namespace {

// Destination pixel (x, y) of a quarter turn copies the source pixel that `source_of` names.
Raster quarter_turn(const Raster& src, int quarters) {
    const std::size_t W = src.width, H = src.height, B = bytes_per_pixel(src.kind);
    Raster out{.data = std::vector<std::uint8_t>(src.data.size()),
               .dpi = src.dpi,
               .width = quarters == 2 ? src.width : src.height,
               .height = quarters == 2 ? src.height : src.width,
               .kind = src.kind,
               .source = src.source};
    const std::size_t w = out.width, h = out.height;
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data.data() + y * w * B;
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t sx, sy;
            // A source 3 wide and 2 high turned by one quarter becomes 2 wide and 3 high, and its
            // pixel (0, 0) comes from source (0, 1), the bottom left corner.
            if (quarters == 1) {
                sx = y;
                sy = H - 1 - x;
            } else if (quarters == 2) {
                sx = W - 1 - x;
                sy = H - 1 - y;
            } else {
                sx = W - 1 - y;
                sy = x;
            }
            std::memcpy(row + x * B, src.data.data() + (sy * W + sx) * B, B);
        }
    }
    return out;
}

Raster free_turn(const Raster& src, double degrees) {
    const RasterKind narrowest = classify_raster(src);
    const std::vector<std::uint8_t> rgb = to_rgb(src);
    // The canvas is the page size, swapped when the turn is nearer to a quarter, and is not
    // enlarged: corners turned past its edge are lost, and uncovered areas keep the white fill.
    const bool sideways = (degrees > 45 && degrees < 135) || (degrees > 225 && degrees < 315);
    const std::uint32_t w = sideways ? src.height : src.width;
    const std::uint32_t h = sideways ? src.width : src.height;
    const double W = src.width, H = src.height;
    std::vector<std::uint8_t> out(std::size_t{w} * h * 3, 255);
    const double radians = degrees * 0.017453292519943295;
    const double c = std::cos(radians), s = std::sin(radians);
    const long long iw = src.width, ih = src.height;
    auto sample = [&](long long px, long long py, int channel) -> double {
        if (px < 0 || py < 0 || px >= iw || py >= ih) {
            return 255.0;
        }
        return rgb[(static_cast<std::size_t>(py) * src.width + static_cast<std::size_t>(px)) * 3 + channel];
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const double v = y + 0.5 - h / 2.0;
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = x + 0.5 - w / 2.0;
            // The inverse turn about the page centre, where the halves convert between pixel
            // centres and indices. At 90 degrees c is 0 and s is 1, so sx becomes y and sy becomes
            // H - 1 - x, as in quarter_turn.
            const double sx = c * u + s * v + W / 2 - 0.5;
            const double sy = c * v - s * u + H / 2 - 0.5;
            // A position less than one pixel outside still blends with white, which softens the
            // page edge. The negated test also skips NaN, so an infinite angle gives a white page
            // and no invalid cast.
            if (!(sx > -1 && sx < W && sy > -1 && sy < H)) {
                continue;
            }
            const double fx = std::floor(sx), fy = std::floor(sy);
            const double ax = sx - fx, ay = sy - fy;
            const long long x0 = static_cast<long long>(fx), y0 = static_cast<long long>(fy);
            std::uint8_t* px = out.data() + (std::size_t{y} * w + x) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const double top = sample(x0, y0, ch) * (1 - ax) + sample(x0 + 1, y0, ch) * ax;
                const double bottom = sample(x0, y0 + 1, ch) * (1 - ax) + sample(x0 + 1, y0 + 1, ch) * ax;
                const double value = std::round(top * (1 - ay) + bottom * ay);
                px[ch] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    Raster result{
        .data = {}, .dpi = src.dpi, .width = w, .height = h, .kind = RasterKind::Rgb, .source = src.source};
    if (narrowest != RasterKind::Bilevel) {
        result.data = std::move(out);
        return result;
    }
    result.kind = RasterKind::Bilevel;
    result.data.resize(std::size_t{w} * h);
    for (std::size_t i = 0; i < result.data.size(); ++i) {
        const std::uint8_t* p = out.data() + i * 3;
        // The weights add up to 1000, so the cut lies between gray 127 (127000, black) and gray
        // 128 (128000, white).
        result.data[i] = 299u * p[0] + 587u * p[1] + 114u * p[2] > 127499u ? 255 : 0;
    }
    return result;
}

}  // namespace

Raster rotate_raster(const Raster& raster, double degrees) {
    double a = std::fmod(degrees, 360.0);
    // fmod keeps the sign, so -90 becomes 270 here.
    if (a < 0) {
        a += 360.0;
    }
    // Quarter 4 catches angles just under a full turn: 359.9995 returns the raster unturned.
    for (int quarter = 0; quarter <= 4; ++quarter) {
        if (std::abs(a - quarter * 90.0) <= 0.001) {
            return quarter % 4 == 0 ? raster : quarter_turn(raster, quarter);
        }
    }
    return free_turn(raster, a);
}

Result<Raster, std::string> load_raster(const PreparedPage& page) {
    if (page.lossless) {
        return page.rotate ? rotate_raster(*page.lossless, page.angle) : *page.lossless;
    }
    auto raster = page.storage == PageStorage::Jpeg ? decode_jpeg_page(page.data, page.dpi)
                                                    : decode_png_page(page.data, page.dpi);
    if (!raster || !page.rotate) {
        return raster;
    }
    return rotate_raster(*raster, page.angle);
}

Result<Raster, std::string> load_raster(PreparedPage&& page) {
    // The move empties the shared raster, so it needs an unrotated page and no other owner. The
    // named parameter is an lvalue, so the call below picks the const overload and does not
    // recurse.
    if (!page.lossless || page.rotate || page.lossless.use_count() != 1) {
        return load_raster(page);
    }
    Raster raster = std::move(*page.lossless);
    page.lossless.reset();
    return raster;
}

}  // namespace zorvi::imaging

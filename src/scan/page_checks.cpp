/*
 * Turns a delivered page into a checked raster and then into the form kept while the scan runs.
 * `page_raster` compares the described size with the data, unpacks or decodes it, and compares
 * again with a decoded image. `prepare_page` measures the tilt on that raster, hands it to
 * `store`, which picks PNG or JPEG, and then records the turn. Pixels are not rotated here; the
 * angle is only noted in the prepared page.
 */
#include "scan/page_checks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/deskew.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"

namespace zorvi::scan {
namespace {

using imaging::PageStorage;
using imaging::PreparedPage;
using imaging::Raster;
using imaging::RasterKind;
using imaging::RasterSource;

ScanError unreadable(const char* reason) {
    return ScanError::other(std::string("The scanner returned an unreadable page: ") + reason + ".");
}

bool size_matches(const ScannedPage& page) {
    const std::uint64_t w = page.width, h = page.height, n = page.pixels.bytes.size();
    switch (page.pixels.tag) {
        case PagePixels::Tag::BlackWhite:
            // Rows are padded to whole bytes: 10 pixels take 2 bytes, so a 10 by 10 page needs 20.
            // Both sides are below 2^32, so neither this product nor w * h wraps in 64 bits.
            return n == (w + 7) / 8 * h;
        case PagePixels::Tag::Gray:
            return n == w * h;
        case PagePixels::Tag::Rgb:
            // By division: w * h * 3 wraps in 64 bits for sides near 2^32.
            return n % 3 == 0 && (w == 0 || h == 0 ? n == 0 : n / 3 % w == 0 && n / 3 / w == h);
        // The length of compressed data cannot be foreseen; `page_raster` compares the decoded
        // sides instead.
        case PagePixels::Tag::Jpeg:
        case PagePixels::Tag::Png:
            break;
    }
    return true;
}

Raster unpack_black_white(const ScannedPage& page) {
    Raster r{std::vector<std::uint8_t>(std::size_t{page.width} * page.height),
             double(page.dpi),
             page.width,
             page.height,
             RasterKind::Bilevel,
             RasterSource::Raw};
    const std::size_t row_bytes = (std::size_t{page.width} + 7) / 8;
    for (std::size_t y = 0; y < page.height; ++y) {
        const std::uint8_t* in = page.pixels.bytes.data() + y * row_bytes;
        std::uint8_t* out = r.data.data() + y * page.width;
        for (std::size_t x = 0; x < page.width; ++x) {
            // The leftmost pixel is the highest bit, and a set bit is black: pixel 10 is bit 5 of
            // byte 1.
            out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        }
    }
    return r;
}

// The raster that decoding the page's PNG file would give: its narrowest kind, from PNG, at the
// resolution the file's pHYs chunk records.
std::shared_ptr<Raster> as_decoded_png(Raster raster, RasterKind narrowest) {
    // pHYs counts whole pixels per metre, so 300 dpi becomes 11811 and comes back as 299.9994. A
    // raster whose value rounds to 0 keeps its own dpi.
    const double ppm = std::clamp(std::round(raster.dpi / 0.0254), 0.0, 4294967295.0);
    // Gray pixels that are all black or white are already what a one-bit file decodes to.
    const bool relabel = narrowest == raster.kind || raster.kind == RasterKind::Gray;
    // An Rgb page of a narrower kind does need converting, since its pixels take three bytes
    // rather than one.
    Raster decoded = relabel ? std::move(raster) : imaging::convert_raster(raster, narrowest);
    decoded.kind = narrowest;
    decoded.source = RasterSource::FromPng;
    if (ppm != 0) {
        decoded.dpi = static_cast<std::uint32_t>(ppm) * 0.0254;
    }
    return std::make_shared<Raster>(std::move(decoded));
}

// Black-and-white pages and pages that came as PNG are kept losslessly, as the raster their PNG file
// would decode to; nothing reads that file while the page is in flight, so it is not made. Raw gray and
// colour pages keep the smaller of JPEG at quality 75 and PNG; the PNG is given up once it outgrows the
// JPEG.
Result<PreparedPage, ScanError> store(Raster raster) {
    PreparedPage page;
    page.storage = PageStorage::Png;
    page.dpi = raster.dpi;
    const RasterKind kind = imaging::classify_raster(raster);
    if (kind == RasterKind::Bilevel || raster.source == RasterSource::FromPng) {
        page.lossless = as_decoded_png(std::move(raster), kind);
        return page;
    }
    auto jpeg = imaging::encode_jpeg(raster, 75);
    if (!jpeg) {
        return fail(ScanError::other(jpeg.error()));
    }
    page.data = std::move(*jpeg);
    page.storage = PageStorage::Jpeg;
    if (raster.source == RasterSource::FromJpeg) {
        return page;
    }
    auto png = imaging::encode_png_within(raster, page.data.size());
    if (!png) {
        return fail(ScanError::other(png.error()));
    }
    if (png->has_value()) {
        page.data = std::move(**png);
        page.storage = PageStorage::Png;
        page.lossless = as_decoded_png(std::move(raster), kind);
    }
    return page;
}

void apply_rotation(PreparedPage& page, double rotation) {
    if (rotation == 0) {
        return;
    }
    // Whole turns drop out, so 360 leaves the page unrotated and 450 becomes 90.
    const double a = std::fmod(rotation, 360.0);
    page.rotate = a >= 0.001;
    page.angle = a;
}

void apply_deskew(PreparedPage& page, double skew) {
    // The correction is the tilt reversed and brought above zero: a skew of 1 gives 359, and on
    // top of a turn of 90 that is 449, stored as 89.
    double correction = std::fmod(-skew, 360.0);
    if (correction < 0) {
        correction += 360;
    }
    if (std::abs(correction) < 0.001) {
        return;
    }
    // `angle` counts only when `rotate` is set, so a page without a turn starts from 0.
    double angle = std::fmod((page.rotate ? page.angle : 0) + correction, 360.0);
    if (angle < 0) {
        angle += 360;
    }
    page.angle = angle;
    page.rotate = std::abs(angle) >= 0.001;
}

}  // namespace

Result<Raster, ScanError> page_raster(ScannedPage page) {
    if (page.width == 0 || page.height == 0) {
        return fail(unreadable("it has no pixels"));
    }
    if (page.dpi == 0) {
        return fail(unreadable("it has no resolution"));
    }
    // `unpack_black_white` reads height times row bytes without looking at the length, so a short
    // buffer must be refused before it runs.
    if (!size_matches(page)) {
        return fail(unreadable("its pixel data is the wrong size"));
    }
    const double dpi = page.dpi;
    Result<Raster, std::string> decoded;
    switch (page.pixels.tag) {
        case PagePixels::Tag::BlackWhite:
            return unpack_black_white(page);
        case PagePixels::Tag::Gray:
        case PagePixels::Tag::Rgb:
            return Raster{std::move(page.pixels.bytes),
                          dpi,
                          page.width,
                          page.height,
                          page.pixels.tag == PagePixels::Tag::Gray ? RasterKind::Gray : RasterKind::Rgb,
                          RasterSource::Raw};
        case PagePixels::Tag::Jpeg:
            decoded = imaging::decode_jpeg_page(page.pixels.bytes, dpi);
            break;
        case PagePixels::Tag::Png:
            decoded = imaging::decode_png_page(page.pixels.bytes, dpi);
            break;
    }
    if (!decoded) {
        return fail(ScanError::other(decoded.error()));
    }
    if (decoded->width != page.width || decoded->height != page.height) {
        return fail(unreadable("its size does not match its image"));
    }
    return std::move(*decoded);
}

Result<PreparedPage, ScanError> prepare_page(ScannedPage page, double rotation, bool deskew) {
    auto raster = page_raster(std::move(page));
    if (!raster) {
        return fail(std::move(raster.error()));
    }
    // The tilt is measured before `store`, which consumes the raster.
    const double skew = deskew ? imaging::measure_skew(*raster) : 0;
    auto prepared = store(std::move(*raster));
    if (!prepared) {
        return prepared;
    }
    // The order matters: `apply_rotation` sets the angle outright, and `apply_deskew` adds to it.
    apply_rotation(*prepared, rotation);
    if (deskew) {
        apply_deskew(*prepared, skew);
    }
    return prepared;
}

}  // namespace zorvi::scan

/*
 * Checks classification, conversion, bit packing, rotation and the loading of a stored page on
 * small rasters whose results can be worked out by hand. Most tests build their input with `make`,
 * call one function and compare kind, size or exact bytes. Free rotation blends or moves pixels
 * less predictably, so its tests check properties and approximate positions instead.
 */
#include "imaging/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/png.h"
#include "imaging/rotation.h"

namespace zorvi::imaging {
namespace {

// Does not check that `data` fits the size and kind, which lets the classification cases pass odd
// lengths.
Raster make(RasterKind kind, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
    return Raster{std::move(data), 300, w, h, kind, RasterSource::Raw};
}

TEST(ClassifyRaster, FindsTheNarrowestKind) {
    struct Case {
        RasterKind kind;
        std::vector<std::uint8_t> data;
        RasterKind expected;
    };
    // The last case holds no whole pixel, so the loop in classify_raster never runs and the result
    // stays Bilevel.
    const Case cases[] = {
        {RasterKind::Gray, {0, 255, 255, 0}, RasterKind::Bilevel},
        {RasterKind::Gray, {0, 254}, RasterKind::Gray},
        {RasterKind::Rgb, {0, 0, 0, 255, 255, 255}, RasterKind::Bilevel},
        {RasterKind::Rgb, {7, 7, 7, 255, 255, 255}, RasterKind::Gray},
        {RasterKind::Rgb, {7, 7, 8}, RasterKind::Rgb},
        {RasterKind::Rgb, {1, 2}, RasterKind::Bilevel},
    };
    for (const Case& c : cases) {
        // The size is 1 by 1 even for longer data, because classify_raster reads only the kind and
        // the bytes.
        EXPECT_EQ(classify_raster(make(c.kind, 1, 1, c.data)), c.expected);
    }
}

TEST(ConvertRaster, WidensToTheMinimumAndNarrowsByTheRedSample) {
    const Raster gray = make(RasterKind::Gray, 2, 1, {10, 200});
    EXPECT_EQ(convert_raster(gray, RasterKind::Rgb).data,
              (std::vector<std::uint8_t>{10, 10, 10, 200, 200, 200}));
    const Raster rgb = make(RasterKind::Rgb, 2, 1, {0, 0, 0, 255, 255, 255});
    const Raster narrowed = convert_raster(rgb, RasterKind::Bilevel);
    EXPECT_EQ(narrowed.kind, RasterKind::Bilevel);
    EXPECT_EQ(narrowed.data, (std::vector<std::uint8_t>{0, 255}));
}

TEST(PackBits, PadsRowsWithTheWhiteBit) {
    // 10 pixels: black, then white, ..., the last one black.
    Raster r = make(RasterKind::Bilevel, 10, 1, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0});
    // The black pixels 0 and 9 set the top bit of the first byte and the second bit of the next;
    // the six padding bits are 0, as white is here.
    EXPECT_EQ(pack_bits(r, false), (std::vector<std::uint8_t>{0x80, 0x40}));
    EXPECT_EQ(pack_bits(r, true), (std::vector<std::uint8_t>{0x7F, 0xBF}));
}

TEST(Rotation, QuarterTurnsCopyPixelsExactly) {
    // 3 x 2:  1 2 3 / 4 5 6
    const Raster src = make(RasterKind::Gray, 3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        double degrees;
        std::uint32_t w, h;
        std::vector<std::uint8_t> data;
    };
    // Angles within a small distance of a quarter turn must copy pixels exactly too: 90.0004 acts
    // as 90 and 359.9995 as no turn. Minus 90 must equal 270.
    const Case cases[] = {
        {90, 2, 3, {4, 1, 5, 2, 6, 3}},       {180, 3, 2, {6, 5, 4, 3, 2, 1}},
        {270, 2, 3, {3, 6, 2, 5, 1, 4}},      {90.0004, 2, 3, {4, 1, 5, 2, 6, 3}},
        {359.9995, 3, 2, {1, 2, 3, 4, 5, 6}}, {-90, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    for (const Case& c : cases) {
        const Raster out = rotate_raster(src, c.degrees);
        EXPECT_EQ(out.width, c.w) << c.degrees;
        EXPECT_EQ(out.height, c.h) << c.degrees;
        EXPECT_EQ(out.data, c.data) << c.degrees;
        EXPECT_EQ(out.kind, RasterKind::Gray);
    }
}

TEST(Rotation, FreeAnglesKeepBlackAndWhiteAndTurnGrayToColour) {
    std::vector<std::uint8_t> pixels(std::size_t{40} * 20, 255);
    for (int x = 5; x < 35; ++x) {
        pixels[10 * 40 + x] = 0;
    }
    const Raster bilevel = make(RasterKind::Bilevel, 40, 20, pixels);
    const Raster turned = rotate_raster(bilevel, 10);
    EXPECT_EQ(turned.kind, RasterKind::Bilevel);
    EXPECT_EQ(turned.width, 40u);
    for (const auto v : turned.data) {
        ASSERT_TRUE(v == 0 || v == 255);
    }
    // One value that is neither 0 nor 255 keeps the raster from being classified as Bilevel.
    pixels[0] = 128;
    const Raster gray = rotate_raster(make(RasterKind::Gray, 40, 20, pixels), 100);
    EXPECT_EQ(gray.kind, RasterKind::Rgb);
    EXPECT_EQ(gray.width, 20u);  // sideways between 45 and 135 degrees
    EXPECT_EQ(gray.height, 40u);
}

TEST(Rotation, FreeTurnMovesInkClockwise) {
    // A dot right of centre moves down when the page turns clockwise by 30 degrees.
    std::vector<std::uint8_t> pixels(std::size_t{101} * 101, 255);
    // The centre is (50, 50), so the dot lies 40 pixels to its right.
    pixels[50 * 101 + 90] = 0;
    const Raster turned = rotate_raster(make(RasterKind::Gray, 101, 101, pixels), 30);
    // The input is marked Gray but holds only 0 and 255, so the result is expected to be Bilevel.
    ASSERT_EQ(turned.kind, RasterKind::Bilevel);
    const auto darkest = static_cast<std::size_t>(std::min_element(turned.data.begin(), turned.data.end()) -
                                                  turned.data.begin());
    const std::size_t x = darkest % 101, y = darkest / 101;
    // 0.5236 is 30 degrees in radians, which puts the dot near (84.6, 70). The tolerance of 1.5
    // pixels allows for resampling; a turn the other way would give y near 30.
    EXPECT_NEAR(static_cast<double>(x), 50 + 40 * std::cos(0.5236), 1.5);
    EXPECT_NEAR(static_cast<double>(y), 50 + 40 * std::sin(0.5236), 1.5);
}

TEST(LoadRaster, DecodesTheStoredPageAndAppliesItsRotation) {
    const Raster src = make(RasterKind::Gray, 3, 2, {1, 2, 3, 4, 5, 6});
    PreparedPage page{true, 90, *encode_png(src), PageStorage::Png, 300};
    const auto loaded = load_raster(page);
    ASSERT_TRUE(loaded) << loaded.error();
    // The same bytes as the 90 degree case above, so encoding and decoding must have kept each
    // gray value.
    EXPECT_EQ(loaded->data, (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
    EXPECT_EQ(loaded->source, RasterSource::FromPng);
    // Half the file lacks at least the closing IEND chunk, so loading must report an error rather
    // than a partial page.
    page.data.resize(page.data.size() / 2);
    EXPECT_FALSE(load_raster(page));
}

}  // namespace
}  // namespace zorvi::imaging

/*
 * Checks measure_skew on generated pages of known tilt, on recoloured ink, on pages that cast no
 * votes, and on a page turned back by its own measured tilt.
 */
#include "imaging/deskew.h"

#include <gtest/gtest.h>

#include "imaging/rotation.h"
#include "imaging/test_pages.h"

namespace zorvi::imaging {
namespace {

TEST(MeasureSkew, FindsTheTiltOfTextLines) {
    // The tolerance of 0.3 is one and a half steps of the angle grid.
    for (const double tilt : {-7.0, -3.0, -1.0, 0.0, 0.6, 1.0, 2.4, 12.0}) {
        const Raster page = testing::text_page(1240, 1754, tilt, 150);
        EXPECT_NEAR(measure_skew(page), tilt, 0.3) << tilt;
    }
}

TEST(MeasureSkew, ReadsColourAndGrayInkByBrightness) {
    Raster page = testing::text_page(600, 800, 2.0, 100);
    for (auto& v : page.data) {
        v = v == 0 ? 120 : 230;  // dark gray ink on a light background
    }
    EXPECT_NEAR(measure_skew(page), 2.0, 0.3);
    EXPECT_NEAR(measure_skew(convert_raster(page, RasterKind::Rgb)), 2.0, 0.3);
}

TEST(MeasureSkew, LeavesPagesWithoutInkEdgesLevel) {
    const Raster blank{std::vector<std::uint8_t>(std::size_t{300} * 400, 255),
                       100,
                       300,
                       400,
                       RasterKind::Gray,
                       RasterSource::Raw};
    EXPECT_EQ(measure_skew(blank), 0);
    // With one row, no pixel has a row below it to form an edge.
    const Raster one_row{std::vector<std::uint8_t>(300, 0), 100, 300, 1, RasterKind::Gray, RasterSource::Raw};
    EXPECT_EQ(measure_skew(one_row), 0);
    // Two columns are too few: only pixels with a neighbour on both sides vote, so the vote table
    // comes back empty.
    const Raster narrow{
        std::vector<std::uint8_t>(std::size_t{2} * 50, 0), 100, 2, 50, RasterKind::Gray, RasterSource::Raw};
    EXPECT_EQ(measure_skew(narrow), 0);
}

// Turning a tilted page back by the measured tilt leaves it level.
TEST(MeasureSkew, ACorrectedPageMeasuresLevel) {
    const Raster page = testing::text_page(1240, 1754, 3.0, 150);
    const double skew = measure_skew(page);
    // A turn of about 357 degrees undoes a tilt of 3.
    const Raster level = rotate_raster(page, 360 - skew);
    EXPECT_NEAR(measure_skew(level), 0.0, 0.3);
}

}  // namespace
}  // namespace zorvi::imaging

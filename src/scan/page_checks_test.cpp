/*
 * Checks `prepare_page` from outside, with generated pages in place of a scanner's. Tables of
 * cases go through it: descriptions that contradict their data, pages whose content decides
 * between PNG and JPEG, and turns combined with tilts. A separate test pins the largest area a
 * page may have. Where a table holds the pages themselves, they are moved out of it, so a case
 * serves once.
 */
#include "scan/page_checks.h"

#include <gtest/gtest.h>

#include "imaging/jpeg.h"
#include "imaging/page_limits.h"
#include "imaging/png.h"
#include "imaging/test_pages.h"

namespace zorvi::scan {
namespace {

using imaging::PageStorage;

ScannedPage page_of(PagePixels::Tag tag, std::vector<std::uint8_t> bytes, std::uint32_t w, std::uint32_t h,
                    std::uint32_t dpi = 300) {
    return ScannedPage{PagePixels{tag, std::move(bytes)}, w, h, dpi};
}

ScannedPage gray_page(const imaging::Raster& r) {
    // Rasters other than Rgb go in as Gray, at one byte per pixel, and keep their own resolution
    // rather than the default 300.
    return page_of(r.kind == imaging::RasterKind::Rgb ? PagePixels::Tag::Rgb : PagePixels::Tag::Gray, r.data,
                   r.width, r.height, static_cast<std::uint32_t>(r.dpi));
}

// The exact product width * height * 3 is 2^64 + 2686556, so in 64 bits it wraps to
// `wrapping_bytes`. Comparing by multiplication would accept the page; dividing 2686556 by 3
// leaves 2, which refuses it.
constexpr std::uint32_t wrapping_width = 4294901781;
constexpr std::uint32_t wrapping_height = 1431677604;
constexpr std::size_t wrapping_bytes = 2686556;

TEST(PageLimits, SidesWhoseProductWrapsAreTooLarge) {
    EXPECT_TRUE(imaging::page_too_large(wrapping_width, wrapping_height));
    EXPECT_TRUE(imaging::page_too_large(4294967295, 4294967295));
    // A side of 0 makes the area 0, which is within the limit; `page_raster` refuses such a page
    // itself.
    EXPECT_FALSE(imaging::page_too_large(0, 4294967295));
    // These two lines fix the limit to the pixel: 178956970 is accepted and one more is not.
    EXPECT_FALSE(imaging::page_too_large(178956970, 1));
    EXPECT_TRUE(imaging::page_too_large(178956971, 1));
}

TEST(PreparePage, RefusesPagesWhoseDescriptionDoesNotMatch) {
    const auto png10x10 =
        *imaging::encode_png(imaging::testing::noise_page(10, 10, imaging::RasterKind::Gray, 1));
    struct Case {
        ScannedPage page;
        const char* reason;
    };
    // Each page passes the checks that come before the one it breaks, so the reason shows which
    // check stopped it: 5 by 5 Gray needs 25 bytes and gets 24, Rgb needs 75 and gets 25.
    Case cases[] = {
        {page_of(PagePixels::Tag::Gray, {}, 0, 5), "it has no pixels"},
        {page_of(PagePixels::Tag::Gray, std::vector<std::uint8_t>(25), 5, 5, 0), "it has no resolution"},
        {page_of(PagePixels::Tag::BlackWhite, std::vector<std::uint8_t>(19), 10, 10),
         "its pixel data is the wrong size"},
        {page_of(PagePixels::Tag::Gray, std::vector<std::uint8_t>(24), 5, 5),
         "its pixel data is the wrong size"},
        {page_of(PagePixels::Tag::Rgb, std::vector<std::uint8_t>(25), 5, 5),
         "its pixel data is the wrong size"},
        {page_of(PagePixels::Tag::Png, png10x10, 10, 11), "its size does not match its image"},
        // Sides whose width x height x 3 wraps in 64 bits to exactly the bytes given.
        {page_of(PagePixels::Tag::Rgb, std::vector<std::uint8_t>(wrapping_bytes), wrapping_width,
                 wrapping_height),
         "its pixel data is the wrong size"},
    };
    for (Case& c : cases) {
        const auto prepared = prepare_page(std::move(c.page), 0, false);
        ASSERT_FALSE(prepared) << c.reason;
        EXPECT_EQ(
            prepared.error(),
            ScanError::other(std::string("The scanner returned an unreadable page: ") + c.reason + "."));
    }
    // One byte more than the refused case: 10 pixels fill 2 bytes a row, so 20 bytes are right.
    EXPECT_TRUE(
        prepare_page(page_of(PagePixels::Tag::BlackWhite, std::vector<std::uint8_t>(20), 10, 10), 0, false));
    auto broken = png10x10;
    // Half a PNG still carries a matching description, so the failure comes from the decoder, with
    // its own sentence.
    broken.resize(broken.size() / 2);
    const auto damaged = prepare_page(page_of(PagePixels::Tag::Png, broken, 10, 10), 0, false);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().text.starts_with("The scanned page could not be read: "));
}

TEST(PreparePage, KeepsEachPageInItsCompactForm) {
    struct Case {
        const char* name;
        ScannedPage page;
        PageStorage storage;
    };
    const auto photo = imaging::testing::photo_page(300, 200);
    Case cases[] = {
        {"black and white bits",
         page_of(PagePixels::Tag::BlackWhite, std::vector<std::uint8_t>(20, 0x0F), 10, 10), PageStorage::Png},
        {"gray of only black and white", gray_page(imaging::testing::text_page(100, 80, 0)),
         PageStorage::Png},
        {"photograph", gray_page(photo), PageStorage::Jpeg},
        {"flat colour compresses best as PNG",
         page_of(PagePixels::Tag::Rgb, std::vector<std::uint8_t>(std::size_t{300} * 200 * 3, 200), 300, 200),
         PageStorage::Png},
        {"a JPEG stays JPEG", page_of(PagePixels::Tag::Jpeg, *imaging::encode_jpeg(photo, 90), 300, 200),
         PageStorage::Jpeg},
    };
    for (Case& c : cases) {
        const auto prepared = prepare_page(std::move(c.page), 0, false);
        ASSERT_TRUE(prepared) << c.name;
        EXPECT_EQ(prepared->storage, c.storage) << c.name;
        EXPECT_FALSE(prepared->rotate) << c.name;
    }
}

TEST(PreparePage, CombinesTheUsersTurnWithTheMeasuredTilt) {
    const auto level = imaging::testing::text_page(800, 1100, 0, 100);
    const auto tilted = imaging::testing::text_page(800, 1100, 1.0, 100);
    struct Case {
        const imaging::Raster* raster;
        double rotation;
        bool deskew;
        bool rotate;
        double angle;
    };
    // A tilt of 1 degree is undone by 359, and with a user's turn of 90 that makes 89.
    const Case cases[] = {
        {&level, 270, false, true, 270}, {&level, 0, false, false, 0},   {&tilted, 0, true, true, 359},
        {&tilted, 90, true, true, 89},   {&level, 180, true, true, 180},
    };
    for (const Case& c : cases) {
        const auto prepared = prepare_page(gray_page(*c.raster), c.rotation, c.deskew);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->rotate, c.rotate) << c.rotation;
        // The tilt is estimated from pixels, hence the quarter degree of tolerance. Without an
        // expected turn the angle has no meaning and is not compared.
        if (c.rotate) {
            EXPECT_NEAR(prepared->angle, c.angle, 0.25) << c.rotation;
        }
    }
    // A level page keeps exactly the user's turn.
    EXPECT_EQ(prepare_page(gray_page(level), 180, true)->angle, 180);
}

}  // namespace
}  // namespace zorvi::scan

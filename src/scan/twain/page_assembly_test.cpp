/*
 * Feeds hand-built strips and bitmaps to a page assembly and compares the queued pages, or the
 * exact error text, with expected values. Small helpers build page announcements, strip headers
 * and bitmaps, so each test states only what it varies. The strip tests cover growth, trimming,
 * bit handling, refusals and early flushing; the bitmap tests cover row order, palettes,
 * resolution and unreadable data.
 */
#include <gtest/gtest.h>

#include "scan/twain/page_assembly.h"

namespace zorvi::scan::twain {
namespace {

// Returns one of the combinations pixel_kind_of accepts, with the same resolution both ways. Tests
// that need an unsupported type alter the result.
ImageInfo image(std::int32_t width, std::int32_t height, PixelKind kind, double dpi = 300) {
    switch (kind) {
        case PixelKind::BlackWhite:
            return {width, height, dpi, dpi, 0, 1, 1, {1, 0, 0, 0, 0, 0, 0, 0}};
        case PixelKind::Gray:
            return {width, height, dpi, dpi, 1, 8, 1, {8, 0, 0, 0, 0, 0, 0, 0}};
        case PixelKind::Rgb:
            break;
    }
    return {width, height, dpi, dpi, 2, 24, 3, {8, 8, 8, 0, 0, 0, 0, 0}};
}

MemoryBuffer strip(std::uint32_t columns, std::uint32_t rows, std::uint32_t bytes_per_row, std::uint32_t x,
                   std::uint32_t y) {
    return {columns, rows, bytes_per_row, x, y, std::uint64_t{rows} * bytes_per_row};
}

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

TEST(PageAssembly, StripsFillAPageThatGrowsAndIsTrimmed) {
    PageAssembly assembly(200);
    // An announced size of 0 by 0 leaves the buffer to follow the strips: it grows from 10 to 20
    // to 40 rows and is trimmed to 30. The resolution of 299.5 rounds to 300.
    ASSERT_TRUE(assembly.begin_page(image(0, 0, PixelKind::Gray, 299.5)));
    for (std::uint32_t y = 0; y < 30; y += 10) {
        ASSERT_TRUE(
            assembly.add_memory_strip(strip(8, 10, 8, 0, y), filled(80, static_cast<std::uint8_t>(y))));
    }
    ASSERT_TRUE(assembly.finish_page());
    ASSERT_EQ(assembly.finished().size(), 1u);
    const auto& page = assembly.finished().front();
    EXPECT_EQ(page.width, 8u);
    EXPECT_EQ(page.height, 30u);
    EXPECT_EQ(page.dpi, 300u);
    EXPECT_EQ(page.pixels.tag, PagePixels::Tag::Gray);
    // Row 29 lies in the third strip, which was filled with its own offset, 20.
    EXPECT_EQ(page.pixels.bytes[std::size_t{8} * 29], 20);
}

TEST(PageAssembly, BlackAndWhiteStripsAreInvertedAndMustStartOnAByte) {
    PageAssembly assembly(200);
    ASSERT_TRUE(assembly.begin_page(image(20, 1, PixelKind::BlackWhite, 0.5)));
    // The strip covers pixels 8 to 19, so byte 0 stays zero and inverts to 0xFF. 0xF0 inverts to
    // 0x0F. Of the last 0xFF only the upper four bits are copied; they invert to zero and the
    // padding is cleared, giving 0x00.
    ASSERT_TRUE(assembly.add_memory_strip(strip(12, 1, 2, 8, 0), std::vector<std::uint8_t>{0xF0, 0xFF}));
    // This strip is refused before any copying, so the page can still be finished with its earlier
    // pixels intact.
    EXPECT_EQ(assembly.add_memory_strip(strip(4, 1, 1, 4, 0), std::vector<std::uint8_t>{0}).error(),
              "The scanner sent a black-and-white tile that does not start on a byte.");
    ASSERT_TRUE(assembly.finish_page());
    const auto& page = assembly.finished().front();
    EXPECT_EQ(page.dpi, 200u);
    EXPECT_EQ(page.width, 20u);
    EXPECT_EQ(page.pixels.bytes, (std::vector<std::uint8_t>{0xFF, 0x0F, 0x00}))
        << "inverted, and the four bits after the last pixel cleared";
}

TEST(PageAssembly, FaultyStripsAreRefusedInOrder) {
    struct Case {
        const char* what;
        MemoryBuffer strip;
        std::size_t payload;
        std::string error;
    };
    // 100 RGB pixels need 300 bytes a row, so 10 is too short; 10 rows of 300 need 3000 bytes, so
    // 999 is too few.
    const Case cases[] = {
        {"short rows", strip(100, 1, 10, 0, 0), 10, "The scanner sent rows of 10 bytes for 100 pixels."},
        {"short payload", strip(100, 10, 300, 0, 0), 999, "The scanner sent 999 bytes for 10 rows of 300."},
    };
    for (const auto& c : cases) {
        PageAssembly assembly(300);
        ASSERT_TRUE(assembly.begin_page(image(100, 10, PixelKind::Rgb)));
        EXPECT_EQ(assembly.add_memory_strip(c.strip, filled(c.payload, 0)).error(), c.error) << c.what;
    }
    PageAssembly unstarted(300);
    EXPECT_EQ(unstarted.add_memory_strip(strip(1, 1, 1, 0, 0), filled(1, 0)).error(),
              "The scanner sent pixels before starting a page.");
    PageAssembly odd(300);
    auto info = image(10, 10, PixelKind::Gray);
    // The depth no longer matches the grey type. The message lists depth, type, samples and then
    // all eight sample sizes.
    info.bits_per_pixel = 16;
    ASSERT_TRUE(odd.begin_page(info));
    EXPECT_EQ(odd.add_memory_strip(strip(1, 1, 2, 0, 0), filled(2, 0)).error(),
              "Unsupported pixel type: 16 1 1 8,0,0,0,0,0,0,0");
    PageAssembly huge(300);
    ASSERT_TRUE(huge.begin_page(image(100000, 100000, PixelKind::Rgb)));
    // One tiny strip is enough, because the first strip allocates the whole announced page, here
    // 30000000000 bytes.
    EXPECT_EQ(huge.add_memory_strip(strip(1, 1, 3, 0, 0), filled(3, 0)).error(),
              "The scanner reported a page of 100000 by 100000 pixels, too big to hold.");
    // Rows of 4296491895 bytes times 4293443238 rows wrap around 64 bits to 4394 bytes: a strip at the far
    // corner would then land far outside the buffer.
    PageAssembly wrapping(300);
    ASSERT_TRUE(wrapping.begin_page(image(0, 0, PixelKind::Rgb)));
    EXPECT_EQ(wrapping.add_memory_strip(strip(1, 1, 3, 1432163964, 4293443237), filled(3, 0)).error(),
              "The scanner reported a page of 1432163965 by 4293443238 pixels, too big to hold.");
}

TEST(PageAssembly, OnlyACompletePageIsFlushedWithoutItsEnd) {
    PageAssembly assembly(300);
    ASSERT_TRUE(assembly.begin_page(image(4, 4, PixelKind::Rgb)));
    ASSERT_TRUE(assembly.add_memory_strip(strip(4, 2, 12, 0, 0), filled(24, 1)));
    // 8 of the 16 announced pixels have arrived, so the flush succeeds without queuing anything.
    ASSERT_TRUE(assembly.flush_complete_page());
    EXPECT_TRUE(assembly.finished().empty());
    ASSERT_TRUE(assembly.add_memory_strip(strip(4, 2, 12, 0, 2), filled(24, 2)));
    ASSERT_TRUE(assembly.flush_complete_page());
    EXPECT_EQ(assembly.finished().size(), 1u);

    // The flushed page has already given up its buffer, so starting the next one does not queue it
    // again.
    ASSERT_TRUE(assembly.begin_page(image(4, 4, PixelKind::Rgb)));
    ASSERT_TRUE(assembly.add_memory_strip(strip(4, 2, 12, 0, 0), filled(24, 1)));
    assembly.drop_buffer();
    ASSERT_TRUE(assembly.finish_page());
    EXPECT_EQ(assembly.finished().size(), 1u) << "a dropped page is not handed on";
}

// A bitmap of 2 x 2 pixels: a header of `header_size`, `bits` per pixel, the given palette and rows.
std::vector<std::uint8_t> bitmap(std::uint32_t header_size, std::uint16_t bits, std::int32_t height,
                                 std::vector<std::uint8_t> palette, std::vector<std::uint8_t> rows,
                                 std::uint32_t per_metre = 11811, std::uint32_t compression = 0) {
    // At least 40 bytes, so the fields below can be written even when the stated header size is
    // only 12.
    std::vector<std::uint8_t> data(std::max<std::uint32_t>(header_size, 40), 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put32(0, header_size);
    put32(4, 2);
    put32(8, static_cast<std::uint32_t>(height));
    data[12] = 1;
    data[14] = static_cast<std::uint8_t>(bits);
    put32(16, compression);
    put32(24, per_metre);
    // Without a palette this is 0, which the decoder takes as "not stated".
    put32(32, static_cast<std::uint32_t>(palette.size() / 4));
    data.insert(data.end(), palette.begin(), palette.end());
    data.insert(data.end(), rows.begin(), rows.end());
    return data;
}

TEST(PageAssembly, BitmapsOfEveryLayoutGiveTheSamePage) {
    // Top row red then green, bottom row blue then white, stored bottom-up in rows of 8 bytes.
    const std::vector<std::uint8_t> bottom_up = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    const std::vector<std::uint8_t> top_down = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    const std::vector<std::uint8_t> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    auto with_file_header = bitmap(40, 24, 2, {}, bottom_up);
    with_file_header.insert(with_file_header.begin(), {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The same picture bottom-up, top-down behind a longer header, and bottom-up behind a 14-byte
    // file header; each must give the same RGB bytes in top-down order.
    for (const auto& data :
         {bitmap(40, 24, 2, {}, bottom_up), bitmap(108, 24, -2, {}, top_down), with_file_header}) {
        PageAssembly assembly(200);
        ASSERT_TRUE(assembly.decode_native_image(data));
        const auto& page = assembly.finished().front();
        EXPECT_EQ(page.pixels.tag, PagePixels::Tag::Rgb);
        EXPECT_EQ(page.pixels.bytes, expected);
        EXPECT_EQ(page.dpi, 300u);
    }
    const std::vector<std::uint8_t> white_black = {255, 255, 255, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> black_white = {0, 0, 0, 0, 255, 255, 255, 0};
    // The bottom row, 0x80, is stored first and the top row, 0x40, second, each padded to 4 bytes.
    // The white-first palette therefore gives 0x40, 0x80. The black-first one flips 0x40 to 0xBF
    // and clears all but two bits, leaving 0x80; likewise 0x80 becomes 0x40.
    const std::vector<std::uint8_t> one_bit_rows = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
    PageAssembly assembly(200);
    ASSERT_TRUE(assembly.decode_native_image(bitmap(40, 1, 2, white_black, one_bit_rows)));
    ASSERT_TRUE(assembly.decode_native_image(bitmap(40, 1, 2, black_white, one_bit_rows)));
    EXPECT_EQ(assembly.finished()[0].pixels.bytes, (std::vector<std::uint8_t>{0x40, 0x80}));
    EXPECT_EQ(assembly.finished()[1].pixels.bytes, (std::vector<std::uint8_t>{0x80, 0x40}))
        << "a dark first palette entry flips the bits, and the bits after the last pixel are cleared";
}

TEST(PageAssembly, ABitmapDensityThatStatesNoResolutionFallsBack) {
    const std::vector<std::uint8_t> rows(16, 0);
    struct Case {
        std::uint32_t per_metre;
        std::optional<ImageInfo> image;
        std::uint32_t dpi;
    };
    // 11811 per metre is 300 dpi. 0, 19 (0.48 dpi) and a negative density state nothing, so the
    // requested 200 is used, or the announced 150 where the page has one.
    const Case cases[] = {
        {11811, std::nullopt, 300},
        {0, std::nullopt, 200},
        {19, std::nullopt, 200},
        {static_cast<std::uint32_t>(-11811), std::nullopt, 200},
        {static_cast<std::uint32_t>(-11811), image(2, 2, PixelKind::Rgb, 150), 150},
    };
    for (const auto& c : cases) {
        PageAssembly assembly(200);
        ASSERT_TRUE(assembly.begin_page(c.image));
        ASSERT_TRUE(assembly.decode_native_image(bitmap(40, 24, 2, {}, rows, c.per_metre)));
        EXPECT_EQ(assembly.finished().at(0).dpi, c.dpi) << c.per_metre;
    }
}

TEST(PageAssembly, UnreadableBitmapsSayWhy) {
    struct Case {
        std::vector<std::uint8_t> data;
        const char* why;
    };
    // Each input fails a different check. The 16-bit image is refused for its depth before its
    // size is looked at, and the 15 bytes of pixels are one short of two 8-byte rows.
    const Case cases[] = {
        {{1, 2}, "no header"},
        {bitmap(12, 24, 2, {}, {}), "unknown header"},
        {bitmap(40, 16, 2, {}, std::vector<std::uint8_t>(8, 0)), "unsupported bit depth"},
        {bitmap(40, 8, 2, {0, 0, 0, 0}, std::vector<std::uint8_t>(8, 0), 0, 1), "compressed"},
        {bitmap(40, 24, 2, {}, std::vector<std::uint8_t>(15, 0)), "pixels cut short"},
        {bitmap(40, 24, 0, {}, {}), "no pixels"},
    };
    for (const auto& c : cases) {
        PageAssembly assembly(200);
        EXPECT_EQ(assembly.decode_native_image(c.data).error(),
                  std::string("The scanner sent an image this app cannot read: \"") + c.why + "\".");
    }
}

}  // namespace
}  // namespace zorvi::scan::twain

/*
 * Checks page decoding and the page sink with input built in memory, so no scanner or sample file
 * is needed. Bitmap assembles a device-independent bitmap from plain fields, and most bitmap tests
 * start from a small one and alter what they are about. The imaging encoders supply the PNG, JPEG
 * and TIFF files, some of which are then cut or patched byte by byte. The last test drives
 * WiaBmpProgress against a job that records what reaches it.
 */
#include "scan/wia/wia_page_decoding.h"

#include <gtest/gtest.h>

#include <optional>

#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "imaging/tiff.h"
#include "scan/wia/wia_errors.h"
#include "scan/wia/wia_page_sink.h"

namespace zorvi::scan::wia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tag = PagePixels::Tag;

// Writes the value lowest byte first over bytes that must already exist.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The fields describe a 24-bit image of 3 x 2 with a file header. Nothing is derived from them: a
// test supplies row padding, table and offset itself, so contradictory bitmaps can be built as
// well. The offset 54 is the 14-byte file header plus the 40-byte information header, with no
// table.
struct Bitmap {
    std::int32_t width = 3;
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    std::uint32_t header_size = 40;
    std::uint32_t compression = 0;
    std::int32_t pels_per_metre = 0;
    std::uint32_t colours_used = 0;
    // Red, green, blue per entry.
    std::vector<std::array<std::uint8_t, 3>> table;
    Bytes pixels;
    // With a file header holding this pixel offset.
    std::optional<std::uint32_t> file_offset = 54;

    [[nodiscard]] Bytes bytes() const {
        // At least 40 bytes are allocated so that the fixed fields can be written even when a test
        // asks for a 12-byte header; the resize after them cuts the header to the size asked for.
        Bytes dib(std::max<std::size_t>(header_size, 40), 0);
        put32(dib, 0, header_size);
        put32(dib, 4, static_cast<std::uint32_t>(width));
        put32(dib, 8, static_cast<std::uint32_t>(height));
        dib[12] = 1;
        dib[14] = static_cast<std::uint8_t>(bits);
        dib[15] = static_cast<std::uint8_t>(bits >> 8);
        put32(dib, 16, compression);
        put32(dib, 24, static_cast<std::uint32_t>(pels_per_metre));
        put32(dib, 32, colours_used);
        dib.resize(header_size);
        for (const auto& [r, g, b] : table) {
            // The table is given as red, green, blue but stored as blue, green, red and a spare
            // byte.
            dib.insert(dib.end(), {b, g, r, 0});
        }
        dib.insert(dib.end(), pixels.begin(), pixels.end());
        if (!file_offset) {
            return dib;
        }
        Bytes file(14, 0);
        file[0] = 'B';
        file[1] = 'M';
        put32(file, 2, static_cast<std::uint32_t>(14 + dib.size()));
        put32(file, 10, *file_offset);
        file.insert(file.end(), dib.begin(), dib.end());
        return file;
    }
};

// Spreads the entries evenly from 0 to 255: two entries give 0 and 255, and 256 entries give each
// index as its own value. Needs at least two entries, since it divides by entries - 1.
std::vector<std::array<std::uint8_t, 3>> gray_table(int entries) {
    std::vector<std::array<std::uint8_t, 3>> table;
    for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (entries - 1));
        table.push_back({v, v, v});
    }
    return table;
}

// Two stored rows of three pixels, blue-green-red, each padded to 12 bytes.
Bitmap rgb_3x2() {
    Bitmap bmp;
    bmp.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    return bmp;
}

// With a positive height the last stored row comes out first; a negative height keeps the stored
// order. The stored bytes 11, 12, 13 come out as 13, 12, 11, and the three padding bytes of each
// row disappear.
TEST(WiaDib, BottomUpAndTopDownRowOrder) {
    auto page = decode_page(rgb_3x2().bytes(), 150);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Rgb);
    EXPECT_EQ(page->width, 3U);
    EXPECT_EQ(page->height, 2U);
    EXPECT_EQ(page->dpi, 150U);
    EXPECT_EQ(page->pixels.bytes, (Bytes{13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}));

    auto top_down = rgb_3x2();
    top_down.height = -2;
    page = decode_page(top_down.bytes(), 150);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.bytes, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17}));
}

// If the masks were taken for pixels, the page would begin with 255, 0, 0 instead of 3, 2, 1. The
// fourth byte of each pixel, 9 here, must not reach the output.
TEST(WiaDib, ThirtyTwoBitsWithBitFieldsSkipsTheMasks) {
    Bitmap bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.bits = 32;
    bmp.compression = 3;
    bmp.file_offset = std::nullopt;
    // The three masks come first, then blue, green, red, reserved per pixel.
    bmp.pixels = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 1, 2, 3, 9, 4, 5, 6, 9};
    const auto page = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.bytes, (Bytes{3, 2, 1, 6, 5, 4}));
}

// The default offset of 54 points at the start of the 1024-byte table, so following it would
// return table bytes as pixels.
TEST(WiaDib, PixelsAfterTheColourTableWhateverTheFileHeaderSays) {
    // A banded transfer's placeholder header points just past the information header.
    Bitmap bmp;
    bmp.width = 4;
    bmp.height = 1;
    bmp.bits = 8;
    bmp.table = gray_table(256);
    bmp.pixels = {0, 85, 170, 255};
    const auto page = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Gray);
    EXPECT_EQ(page->pixels.bytes, (Bytes{0, 85, 170, 255}));

    // An offset past the table is followed.
    bmp.file_offset = 54 + 1024 + 4;
    bmp.height = 1;
    // The four nines fill the gap between table and pixels. They would show up in the result if
    // the stated offset were ignored.
    bmp.pixels = {9, 9, 9, 9, 0, 85, 170, 255};
    const auto moved = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->pixels.bytes, (Bytes{0, 85, 170, 255}));
}

TEST(WiaDib, OneBitPagesFollowTheirTable) {
    Bitmap bmp;
    bmp.width = 10;
    bmp.height = 1;
    bmp.bits = 1;
    // Pixels 0 and 9 have index 1.
    bmp.pixels = {0x80, 0x40, 0, 0};
    // Index 1 is black here, so the stored bits already have the output's meaning and pass
    // unchanged.
    bmp.table = {{255, 255, 255}, {0, 0, 0}};
    auto page = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::BlackWhite);
    EXPECT_EQ(page->pixels.bytes, (Bytes{0x80, 0x40}));

    // With the table reversed, index 0 is the dark one and the ten pixels invert: 0x80 becomes
    // 0x7F, and of the second byte only pixel 8 is set, giving 0x80. The six padding bits stay 0
    // and are not inverted with the rest.
    bmp.table = {{0, 0, 0}, {255, 255, 255}};
    page = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.bytes, (Bytes{0x7F, 0x80}));
}

TEST(WiaDib, AColouredTableGivesRgb) {
    Bitmap bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.bits = 4;
    bmp.colours_used = 2;
    // The first entry is gray, but the second is not, and that is enough to make the page Rgb.
    // Only two entries are stored because colours_used says so; a 4-bit table would otherwise have
    // 16.
    bmp.table = {{10, 10, 10}, {200, 100, 50}};
    // Index 1, then index 7, which lies outside the table.
    bmp.pixels = {0x17, 0, 0, 0};
    const auto page = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Rgb);
    EXPECT_EQ(page->pixels.bytes, (Bytes{200, 100, 50, 0, 0, 0}));
}

TEST(WiaDib, ACutShortBitmapKeepsItsCompleteRows) {
    Bitmap bmp;
    bmp.width = 4;
    bmp.height = 100;
    bmp.bits = 24;
    // Forty rows of 12 bytes and 5 bytes of the next row, against a stated height of 100. The
    // incomplete row is dropped.
    bmp.pixels.assign(40 * 12 + 5, 7);
    const auto page = decode_dib(bmp.bytes(), 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height, 40U);
    EXPECT_EQ(page->pixels.bytes.size(), 40U * 12);
}

// 19 pixels per metre are 0.48 dpi, which rounds to 0 and leaves the 120 passed in, while 20 are
// 0.51 and round to 1. Zero and negative densities also leave the 120.
TEST(WiaDib, Density) {
    struct Case {
        std::int32_t pels_per_metre;
        std::uint32_t dpi;
    };
    // Densities that round to nothing leave the scan's resolution, so the page is still placed.
    for (const auto& [ppm, dpi] :
         {Case{11811, 300}, Case{0, 120}, Case{-11811, 120}, Case{19, 120}, Case{20, 1}}) {
        auto bmp = rgb_3x2();
        bmp.pels_per_metre = ppm;
        const auto page = decode_dib(bmp.bytes(), 120);
        ASSERT_TRUE(page) << ppm;
        EXPECT_EQ(page->dpi, dpi) << ppm;
    }
}

// Every case starts from a fresh copy of the bitmap that the row order test decodes, so a refusal
// comes from the change made to it.
TEST(WiaDib, RefusesWhatItCannotRead) {
    struct Case {
        const char* what;
        std::function<void(Bitmap&)> change;
    };
    const Case cases[] = {
        {"more colours than the depth holds",
         [](Bitmap& b) {
             b.bits = 8;
             // An 8-bit image can have at most 256 colours, so the count is refused before the
             // short table matters.
             b.colours_used = 300;
             b.table = gray_table(2);
         }},
        {"16 bits", [](Bitmap& b) { b.bits = 16; }},
        {"2 bits", [](Bitmap& b) { b.bits = 2; }},
        {"a 12-byte header", [](Bitmap& b) { b.header_size = 12; }},
        {"run-length compression", [](Bitmap& b) { b.compression = 1; }},
        {"bit fields on 24 bits", [](Bitmap& b) { b.compression = 3; }},
        {"no width", [](Bitmap& b) { b.width = 0; }},
        {"no complete row", [](Bitmap& b) { b.pixels.resize(11); }},
        {"a table past the end",
         [](Bitmap& b) {
             b.bits = 8;
             // With no pixels nothing follows the 40-byte header, while an 8-bit image needs 1024
             // bytes of table there.
             b.pixels.clear();
         }},
    };
    for (const auto& c : cases) {
        auto bmp = rgb_3x2();
        c.change(bmp);
        EXPECT_FALSE(decode_page(bmp.bytes(), 300)) << c.what;
    }
    // The first input has the bitmap signature but ends inside the 14-byte file header. The second
    // has no known signature and is too short for the four bytes of the header size.
    EXPECT_FALSE(decode_page(Bytes{'B', 'M', 0, 0}, 300));
    EXPECT_FALSE(decode_page(Bytes{1, 2, 3}, 300));
}

// An evenly gray image with one byte of value 90 per pixel; dpi is the density handed to the
// encoders.
imaging::Raster gray_raster(std::uint32_t width, std::uint32_t height, double dpi) {
    imaging::Raster raster;
    raster.width = width;
    raster.height = height;
    raster.dpi = dpi;
    raster.kind = imaging::RasterKind::Gray;
    raster.data.assign(std::size_t{width} * height, 90);
    return raster;
}

TEST(WiaFiles, JpegAndPngPassThroughWithTheirHeaderSize) {
    const auto jpeg = imaging::encode_jpeg(gray_raster(17, 9, 200), 80);
    ASSERT_TRUE(jpeg);
    auto page = decode_page(*jpeg, 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Jpeg);
    // Equal bytes show that the file was passed on and not encoded again.
    EXPECT_EQ(page->pixels.bytes, *jpeg);
    EXPECT_EQ(page->width, 17U);
    EXPECT_EQ(page->height, 9U);
    // The density of 200 in the JPEG wins over the 300 passed in.
    EXPECT_EQ(page->dpi, 200U);

    const auto png = imaging::encode_png(gray_raster(5, 6, 600));
    ASSERT_TRUE(png);
    page = decode_page(*png, 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Png);
    EXPECT_EQ(page->width, 5U);
    EXPECT_EQ(page->height, 6U);
    // The PNG's own density is not read.
    EXPECT_EQ(page->dpi, 300U);

    // Twelve bytes keep the 8-byte signature, so the data is still taken for a PNG, but its width
    // and height are cut off.
    Bytes broken(png->begin(), png->begin() + 12);
    EXPECT_FALSE(decode_page(broken, 300));
}

TEST(WiaFiles, JpegDensityCountsOnlyWhenBothAxesStateOne) {
    auto jpeg = imaging::encode_jpeg(gray_raster(4, 4, 200), 80);
    ASSERT_TRUE(jpeg);
    // The vertical density of the JFIF header becomes 0.
    const auto jfif = std::search(jpeg->begin(), jpeg->end(), std::begin("JFIF"), std::end("JFIF"));
    ASSERT_NE(jfif, jpeg->end());
    // In a JFIF header the horizontal density is at bytes 8 and 9 after the start of the
    // identifier and the vertical one at bytes 10 and 11. The horizontal 200 is left in place, yet
    // the page must fall back to 300.
    const auto at = static_cast<std::size_t>(jfif - jpeg->begin());
    (*jpeg)[at + 10] = 0;
    (*jpeg)[at + 11] = 0;
    const auto page = decode_page(*jpeg, 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->dpi, 300U);
}

TEST(WiaFiles, TiffFirstImageIsDecoded) {
    auto gray = imaging::one_page_tiff(gray_raster(3, 2, 300));
    ASSERT_TRUE(gray);
    auto page = decode_page(*gray, 150);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Gray);
    EXPECT_EQ(page->width, 3U);
    EXPECT_EQ(page->height, 2U);
    // The raster was given 300 dpi, but a TIFF page takes the default passed to decode_page.
    EXPECT_EQ(page->dpi, 150U);
    EXPECT_EQ(page->pixels.bytes, Bytes(6, 90));

    imaging::Raster colour = gray_raster(2, 1, 300);
    colour.kind = imaging::RasterKind::Rgb;
    colour.data = {255, 0, 0, 0, 0, 255};
    auto rgb = imaging::one_page_tiff(colour);
    ASSERT_TRUE(rgb);
    page = decode_page(*rgb, 150);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels.tag, Tag::Rgb);
    EXPECT_EQ(page->pixels.bytes, colour.data);

    // Ten bytes keep the signature, so the TIFF reader is chosen, but they cannot hold an image
    // directory.
    Bytes cut(rgb->begin(), rgb->begin() + 10);
    EXPECT_FALSE(decode_page(cut, 150));
}

TEST(WiaFiles, TiffBeyondTheDecodingLimitIsRefused) {
    // A header that claims 20000 x 20000 pixels: 1.6 GB once decoded.
    auto tiff = imaging::one_page_tiff(gray_raster(8, 8, 300));
    ASSERT_TRUE(tiff);
    auto& bytes = *tiff;
    // Bytes 4 to 7 of a TIFF hold the offset of its first directory, read here lowest byte first.
    const std::uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
    const std::uint16_t count = static_cast<std::uint16_t>(bytes[ifd] | bytes[ifd + 1] << 8);
    for (std::uint16_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag, type, count, and the
        // value at byte 8.
        const std::size_t entry = ifd + 2 + 12 * std::size_t{i};
        const int tag = bytes[entry] | bytes[entry + 1] << 8;
        // Tags 256 and 257 are the image's width and height.
        if (tag == 256 || tag == 257) {
            const int type = bytes[entry + 2] | bytes[entry + 3] << 8;
            // 0x4E20 is 20000, stored lowest byte first.
            bytes[entry + 8] = 0x20;
            bytes[entry + 9] = 0x4E;
            // Type 4 is a 32-bit value, so its upper half has to be cleared too; a 16-bit value
            // ends after the two bytes already written.
            if (type == 4) {
                bytes[entry + 10] = 0;
                bytes[entry + 11] = 0;
            }
        }
    }
    EXPECT_FALSE(decode_page(bytes, 300));
}

// Keeps the pages it is given and counts the liveness calls. The cancel flag is public, so a test
// can cancel while a sink is already attached.
class RecordingJob final : public WiaJobProgress {
  public:
    void page(ScannedPage page) override { pages.push_back(std::move(page)); }
    void alive() override { ++alive_calls; }
    [[nodiscard]] bool is_cancelled() const override { return cancelled; }
    std::vector<ScannedPage> pages;
    int alive_calls = 0;
    bool cancelled = false;
};

TEST(WiaPageSink, DeliversCountsAndStops) {
    RecordingJob job;
    std::uint64_t delivered = 0;
    WiaBmpProgress sink(job, delivered, 300);
    // An empty block lets the transfer go on without counting as a page: the count is 1 only after
    // the bitmap that follows.
    EXPECT_TRUE(sink.page_bytes({}));
    EXPECT_TRUE(sink.page_bytes(rgb_3x2().bytes()));
    EXPECT_EQ(delivered, 1U);
    ASSERT_EQ(job.pages.size(), 1U);
    EXPECT_TRUE(sink.progress());
    EXPECT_EQ(job.alive_calls, 1);
    EXPECT_FALSE(sink.take_error());

    // A page that cannot be decoded stops the transfer and leaves an error that can be taken once;
    // the second call finds nothing.
    EXPECT_FALSE(sink.page_bytes(Bytes{1, 2, 3}));
    EXPECT_EQ(sink.take_error(), ScanError::other(std::string(interrupted_text)));
    EXPECT_FALSE(sink.take_error());

    EXPECT_FALSE(sink.page_lost());
    EXPECT_EQ(sink.take_error(), ScanError::other(std::string(interrupted_text)));

    // After a cancel even a readable page is neither counted nor passed on, and the sink holds no
    // error, because a cancel is not a lost page.
    job.cancelled = true;
    EXPECT_FALSE(sink.page_bytes(rgb_3x2().bytes()));
    EXPECT_FALSE(sink.progress());
    EXPECT_FALSE(sink.keep_going());
    EXPECT_EQ(job.pages.size(), 1U);
    EXPECT_EQ(delivered, 1U);
    EXPECT_FALSE(sink.take_error());
}

}  // namespace
}  // namespace zorvi::scan::wia

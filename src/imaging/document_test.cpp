// PDF and TIFF documents, judged by qpdf, poppler's pdfimages, libtiff's tiffinfo and libtiff itself.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>

#include "imaging/jbig2.h"
#include "imaging/jpeg.h"
#include "imaging/pdf.h"
#include "imaging/png.h"
#include "imaging/test_pages.h"
#include "imaging/tiff.h"

namespace zorvi::imaging {
namespace {

using testing::ScratchFolder;

// Keeps every byte, zeros included, so a position found in the string is an offset in the file.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

PreparedPage prepared(const Raster& raster, PageStorage storage) {
    auto data = storage == PageStorage::Png ? encode_png(raster) : encode_jpeg(raster, 75);
    return PreparedPage{false, 0, std::move(*data), storage, raster.dpi};
}

// The value is rounded first and stripped after: 0.00004 becomes 0.0000 and then a bare 0 without
// its point, and 12.34567 rounds up to 12.3457.
TEST(PdfNumbers, WritesFourDecimalsWithoutTrailingZeros) {
    const std::pair<double, const char*> cases[] = {
        {612.0, "612"}, {595.276, "595.276"}, {841.89, "841.89"}, {0.00004, "0"}, {12.34567, "12.3457"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(pdf_number(value), text);
    }
}

TEST(PdfPageSize, UsesThePaperWhenTheImageFillsIt) {
    // Image size in pixels, paper in thousandths of an inch, expected page in points of 1/72 inch.
    struct Case {
        std::uint32_t w, h;
        double dpi;
        std::optional<PageSize> paper;
        double pw, ph;
    };
    // An image's own size is pixels * 72 / dpi, so 2480 at 300 gives 595.2. When it fills the
    // paper, the paper's nominal size wins: 595.276 for A4. The 1000 pixel square is far smaller
    // than its paper, and the last image, 8.27 inches wide, is larger than its 5.827 inch paper,
    // so both keep their own size. A dpi of 0 counts as 96: 100 * 72 / 96 = 75.
    const Case cases[] = {
        {2480, 3508, 300, PageSize{8268, 11693}, 595.276, 841.89},
        {2480, 3508, 300, std::nullopt, 595.2, 841.92},
        {2550, 3300, 300, PageSize{8500, 11000}, 612, 792},
        {1000, 1000, 300, PageSize{8268, 11693}, 240, 240},
        {100, 100, 0, std::nullopt, 75, 75},
        {1240, 1754, 150, PageSize{5827, 8268}, 595.2, 841.92},
    };
    for (const Case& c : cases) {
        const auto [pw, ph] = page_size_points(c.w, c.h, c.dpi, c.paper);
        EXPECT_DOUBLE_EQ(pw, c.pw) << c.w;
        EXPECT_DOUBLE_EQ(ph, c.ph) << c.h;
    }
}

// Every image of the file as pdfimages gives it back, as rasters in page order.
std::vector<Raster> pdf_images(const ScratchFolder& scratch, const std::filesystem::path& pdf) {
    // The loop below collects all files named img- in the folder, so the folder must hold no
    // images of an earlier run.
    const auto run = testing::run_tool("pdfimages " + pdf.string() + " " + (scratch.path() / "img").string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        if (entry.path().filename().string().starts_with("img-")) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; pdfimages numbers its files with leading zeros, so name
    // order is page order.
    std::sort(files.begin(), files.end());
    std::vector<Raster> rasters;
    rasters.reserve(files.size());
    for (const auto& f : files) {
        rasters.push_back(testing::read_pnm(f));
    }
    return rasters;
}

// Each page takes a different path: the black and white PNG is coded as JBIG2, the gray PNG as
// deflated RGB, and the JPEG goes in unchanged.
TEST(PdfWriter, StreamsPagesThatQpdfAndPopplerAccept) {
    ScratchFolder scratch;
    const Raster text = testing::text_page(850, 1100, 0.5, 100);
    const Raster gray = testing::noise_page(300, 200, RasterKind::Gray, 11);
    const Raster photo = testing::photo_page(400, 300, 100);
    const PreparedPage jpeg_page = prepared(photo, PageStorage::Jpeg);
    MemoryOutput out;
    auto writer = PdfWriter::start(out, PageSize{8500, 11000});
    ASSERT_TRUE(writer);
    for (const PreparedPage& page :
         {prepared(text, PageStorage::Png), prepared(gray, PageStorage::Png), jpeg_page}) {
        const auto image = pdf_image(page, 75);
        ASSERT_TRUE(image) << image.error();
        ASSERT_TRUE(writer->add_page(*image));
    }
    ASSERT_TRUE(writer->finish());
    const std::string pdf = text_of(out.bytes());
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    // Each page takes three object numbers after the catalog (1) and the page tree (2), so the
    // page objects are 3, 6 and 9 and the information object is 12.
    EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R 9 0 R] /Count 3 >>"), std::string::npos);
    EXPECT_NE(pdf.find("12 0 obj\n<< /Producer (Zorvi) >>"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 612 792]"), std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace /DeviceGray /BitsPerComponent 1 /Interpolate true /Filter /JBIG2Decode"),
              std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true /Filter /FlateDecode"),
              std::string::npos);
    EXPECT_NE(pdf.find(text_of(jpeg_page.data)), std::string::npos);  // the stored JPEG as it is
    // Size counts the free object 0 as well, hence 13 for 12 objects. The number after startxref
    // has to be the byte offset of the table.
    EXPECT_TRUE(pdf.ends_with("trailer\n<< /Size 13 /Root 1 0 R /Info 12 0 R >>\nstartxref\n" +
                              std::to_string(pdf.find("xref\n0 13\n")) + "\n%%EOF\n"));

    if (!testing::image_judges_available()) {
        GTEST_SKIP() << "qpdf and pdfimages are not installed here; the file's layout is checked above";
    }
    const auto path = scratch.write("scan.pdf", out.bytes());
    const auto check = testing::run_tool("qpdf --check " + path.string());
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const auto images = pdf_images(scratch, path);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].data, text.data);     // JBIG2, lossless
    EXPECT_EQ(images[1].data, to_rgb(gray));  // deflate, lossless
    EXPECT_EQ(images[2].width, 400u);
}

TEST(PdfWriter, OnePageDocumentHasSevenObjects) {
    const auto image = pdf_image(prepared(testing::text_page(200, 300, 0, 100), PageStorage::Png), 75);
    const auto bytes = one_page_pdf(*image, std::nullopt);
    ASSERT_TRUE(bytes);
    const std::string pdf = text_of(*bytes);
    EXPECT_NE(pdf.find("xref\n0 7\n0000000000 65535 f \n"), std::string::npos);
    EXPECT_NE(pdf.find("<< /Size 7 /Root 1 0 R /Info 6 0 R >>"), std::string::npos);
    // Objects in file order: image 4, content 5, page 3, tree 2, catalog 1, information 6.
    std::vector<std::size_t> at;
    for (const char* head : {"4 0 obj", "5 0 obj", "3 0 obj", "2 0 obj", "1 0 obj", "6 0 obj"}) {
        // The leading line break keeps a head from matching the tail of a longer number, such as
        // 14 0 obj. A missing head yields npos, the largest value, which breaks the order if a
        // found one follows.
        at.push_back(pdf.find(std::string("\n") + head));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // An image fills a unit square in PDF, so the matrix scales it to the page: 200 pixels at 100
    // dpi are 144 points, 300 are 216.
    EXPECT_NE(pdf.find("q 144 0 0 216 0 0 cm /Im0 Do Q"), std::string::npos);
}

// JBIG2 of noise exercises every context and carry of the arithmetic coder; poppler must give it back.
TEST(Jbig2, PopplerDecodesEveryPixelBack) {
    if (!testing::image_judges_available()) {
        GTEST_SKIP() << "pdfimages is not installed here";
    }
    ScratchFolder scratch;
    // None of the widths is a multiple of 8, so every row ends inside a byte once packed.
    for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{333u, 257u}}) {
        const Raster page = testing::noise_page(w, h, RasterKind::Bilevel, w);
        PdfImage image{encode_jbig2(page), "JBIG2Decode", "DeviceGray", 72, w, h, 1};
        const auto path = scratch.write("noise.pdf", *one_page_pdf(image, std::nullopt));
        const auto images = pdf_images(scratch, path);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].data, page.data) << w;
        // pdf_images picks up every img- file, so an image left here could stand in for one that
        // the next round failed to write.
        std::filesystem::remove(scratch.path() / "img-000.pbm");
    }
}

// An output that fails the n-th write, or every cut, to show how a failed page is taken back.
class FailingOutput final : public ByteOutput {
  public:
    // Index, counted from 0 over the life of the output, of the write call to fail; -1 matches
    // none.
    int fail_at = -1;
    bool fail_truncate = false;
    int writes = 0;
    MemoryOutput memory;
    Result<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        // The count moves on even when the call fails, so one setting fails one call and a retry
        // gets through. With 5 writes made and fail_at 7, two more succeed and the third fails
        // with nothing stored.
        if (writes++ == fail_at) {
            return fail("Could not write the scanned pages: disk full");
        }
        return memory.write(bytes);
    }
    // Neither counted nor made to fail, so fail_at refers to appended data only.
    Result<void, std::string> write_at(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
        return memory.write_at(position, bytes);
    }
    Result<void, std::string> truncate(std::uint64_t size) override {
        if (fail_truncate) {
            return fail("Could not write the scanned pages: cut refused");
        }
        return memory.truncate(size);
    }
    using ByteOutput::write;
};

TEST(PdfWriter, AFailedPageIsCutBackAndTheDocumentStaysWhole) {
    ScratchFolder scratch;
    const auto image = *pdf_image(prepared(testing::text_page(200, 300, 0, 100), PageStorage::Png), 75);
    FailingOutput out;
    auto writer = PdfWriter::start(out, std::nullopt);
    ASSERT_TRUE(writer->add_page(image));
    out.fail_at = out.writes + 2;  // inside the second page
    EXPECT_FALSE(writer->add_page(image));
    ASSERT_TRUE(writer->add_page(image));
    ASSERT_TRUE(writer->finish());
    const std::string pdf = text_of(out.memory.bytes());
    // The retried page gets number 6, so the failed attempt used up no object numbers.
    EXPECT_NE(pdf.find("/Kids [3 0 R 6 0 R] /Count 2"), std::string::npos);
    if (testing::image_judges_available()) {
        const auto check =
            testing::run_tool("qpdf --check " + scratch.write("cut.pdf", out.memory.bytes()).string());
        EXPECT_EQ(check.exit_code, 0) << check.output;
    }

    FailingOutput stuck;
    stuck.fail_truncate = true;
    auto damaged = PdfWriter::start(stuck, std::nullopt);
    // The second write fails, so the first has already left bytes that need cutting.
    stuck.fail_at = stuck.writes + 1;
    EXPECT_FALSE(damaged->add_page(image));
    const auto finished = damaged->finish();
    ASSERT_FALSE(finished);
    // finish() reports the refused cut, not the disk full error that came before it: the writer
    // remembers that the output is damaged.
    EXPECT_EQ(finished.error(), "Could not write the scanned pages: cut refused");
}

struct TiffPage {
    std::uint32_t width, height, rows_per_strip, strips;
    std::uint16_t compression, photometric, samples, bits;
    float x_resolution;
    std::vector<std::uint8_t> pixels;  // one byte per sample, 0 black for every kind
};

// Reads every directory with libtiff and expands the pixels to one byte per sample, 0 black.
std::vector<TiffPage> read_tiff(const std::filesystem::path& path) {
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) {
        return pages;
    }
    // TIFFOpen has already loaded the first directory, so it is handled before TIFFReadDirectory
    // moves to the next; that call returns 0 after the last.
    do {
        // Zeroed, because TIFFGetField leaves its target untouched when a tag is absent.
        TiffPage p{};
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &p.rows_per_strip);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.x_resolution);
        p.strips = TIFFNumberOfStrips(tif);
        std::vector<std::uint8_t> line(TIFFScanlineSize(tif));
        for (std::uint32_t y = 0; y < p.height; ++y) {
            EXPECT_EQ(TIFFReadScanline(tif, line.data(), y), 1);
            for (std::uint32_t x = 0; x < p.width * p.samples; ++x) {
                // The leftmost pixel is the top bit: x = 10 is byte 1, bit 5. A set bit becomes 0,
                // which suits only white-is-zero pages, so the tests also check the photometric
                // tag. Eight-bit samples are copied as they are.
                p.pixels.push_back(p.bits == 1 ? ((line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255) : line[x]);
            }
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

TEST(TiffWriter, StreamsPagesThatLibtiffReadsBackExactly) {
    ScratchFolder scratch;
    const Raster text = convert_raster(testing::text_page(2480, 3508, 0, 300), RasterKind::Bilevel);
    const Raster gray = testing::noise_page(301, 97, RasterKind::Gray, 2);
    const Raster photo = testing::photo_page(30000, 3, 300);
    MemoryOutput out;
    auto writer = TiffWriter::start(out);
    // The text page comes back last to show that a file started in black and white keeps Group 4
    // after gray and colour pages.
    for (const Raster* page : {&text, &gray, &photo, &text}) {
        const auto added = writer->add_page(*page);
        ASSERT_TRUE(added) << added.error();
    }
    ASSERT_TRUE(writer->finish());
    const auto path = scratch.write("scan.tiff", out.bytes());
    if (testing::image_judges_available()) {
        const auto info = testing::run_tool("tiffinfo -D " + path.string() + " >/dev/null");
        EXPECT_EQ(info.exit_code, 0) << info.output;
        EXPECT_EQ(info.output, "");
    }
    const auto pages = read_tiff(path);
    ASSERT_EQ(pages.size(), 4u);
    // A4 at 300 dpi: 310 bytes a row, 211 rows a strip, 17 strips, Group 4, white is zero.
    EXPECT_EQ(pages[0].rows_per_strip, 211u);
    // 211 rows * 310 bytes = 65410, just below 65536, which 212 rows would pass. 3508 rows make 16
    // full strips and one of 132.
    EXPECT_EQ(pages[0].strips, 17u);
    EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(pages[0].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_FLOAT_EQ(pages[0].x_resolution, 300);
    EXPECT_EQ(pages[0].pixels, text.data);
    EXPECT_EQ(pages[1].compression, COMPRESSION_LZW);
    EXPECT_EQ(pages[1].photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(pages[1].pixels, gray.data);
    EXPECT_EQ(pages[2].rows_per_strip, 1u);  // 90000 bytes a row
    EXPECT_EQ(pages[2].samples, 3);
    EXPECT_EQ(pages[2].photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(pages[2].pixels, photo.data);
    EXPECT_EQ(pages[3].compression, COMPRESSION_CCITTFAX4);
}

// The first page settles the coding of black and white pages for the whole file: Group 4 if it is
// black and white itself, LZW if not.
TEST(TiffWriter, AFileThatStartsInColourCodesBlackAndWhiteWithLzw) {
    ScratchFolder scratch;
    const Raster gray = testing::noise_page(40, 30, RasterKind::Gray, 1);
    const Raster text = convert_raster(testing::text_page(200, 150, 0, 300), RasterKind::Bilevel);
    MemoryOutput out;
    auto writer = TiffWriter::start(out);
    ASSERT_TRUE(writer->add_page(gray));
    ASSERT_TRUE(writer->add_page(text));
    // finish() has not been called: the file must be readable after each add_page.
    const auto pages = read_tiff(scratch.write("mixed.tiff", out.bytes()));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].compression, COMPRESSION_LZW);
    EXPECT_EQ(pages[1].bits, 1);
    EXPECT_EQ(pages[1].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(pages[1].pixels, text.data);
    // The first directory's offset sits at byte 4; every offset in the file is even.
    const auto& b = out.bytes();
    // Little-endian. The top byte is widened to unsigned first, as shifting it by 24 as an int
    // could reach the sign bit.
    const std::uint32_t first = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
    EXPECT_EQ(first % 2, 0u);
    EXPECT_EQ(one_page_tiff(text).value().size() % 2, 0u);
}

TEST(TiffWriter, AFailedPageLeavesTheEarlierPagesReadable) {
    ScratchFolder scratch;
    const Raster gray = testing::noise_page(40, 30, RasterKind::Gray, 1);
    FailingOutput out;
    auto writer = TiffWriter::start(out);
    ASSERT_TRUE(writer->add_page(gray));
    out.fail_at = out.writes + 1;
    EXPECT_FALSE(writer->add_page(gray));
    ASSERT_TRUE(writer->add_page(gray));
    const auto pages = read_tiff(scratch.write("cut.tiff", out.memory.bytes()));
    // Two pages, not three: the broken attempt leaves no directory behind, and the second page is
    // the retry.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].pixels, gray.data);
}

}  // namespace
}  // namespace zorvi::imaging

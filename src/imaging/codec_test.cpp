// JPEG and PNG page files, judged by djpeg and pngcheck, and the header probe on hand-made segments.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>

#include "imaging/jpeg.h"
#include "imaging/page_limits.h"
#include "imaging/png.h"
#include "imaging/test_pages.h"

namespace zorvi::imaging {
namespace {

using testing::ScratchFolder;

std::vector<std::uint8_t> segment(std::uint8_t marker, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out{0xFF, marker, static_cast<std::uint8_t>((data.size() + 2) >> 8),
                                  static_cast<std::uint8_t>(data.size() + 2)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> jfif(std::uint8_t units, std::uint16_t x, std::uint16_t y) {
    return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, units, std::uint8_t(x >> 8), std::uint8_t(x),
                          std::uint8_t(y >> 8), std::uint8_t(y), 0, 0});
}

std::vector<std::uint8_t> frame(std::uint8_t marker = 0xC0) {
    return segment(marker, {8, 0x01, 0x2C, 0x00, 0xC8, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
}

// A little-endian Exif directory with X and Y resolution rationals and a unit.
std::vector<std::uint8_t> exif(std::uint32_t x_den, std::uint16_t unit, std::uint32_t rational_offset = 50) {
    std::vector<std::uint8_t> t{'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        const std::uint8_t e[12] = {std::uint8_t(tag),
                                    std::uint8_t(tag >> 8),
                                    std::uint8_t(type),
                                    0,
                                    1,
                                    0,
                                    0,
                                    0,
                                    std::uint8_t(value),
                                    std::uint8_t(value >> 8),
                                    std::uint8_t(value >> 16),
                                    std::uint8_t(value >> 24)};
        t.insert(t.end(), e, e + 12);
    };
    entry(282, 5, rational_offset);
    entry(283, 5, 58);
    entry(296, 3, unit);
    t.resize(66, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            t[at + i] = std::uint8_t(v >> (8 * i));
        }
    };
    put(50, 200);
    put(54, x_den);
    put(58, 200);
    put(62, 1);
    std::vector<std::uint8_t> data{'E', 'x', 'i', 'f', 0, 0};
    data.insert(data.end(), t.begin(), t.end());
    return segment(0xE1, data);
}

std::vector<std::uint8_t> file(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out{0xFF, 0xD8};
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(ProbeJpeg, ReadsSizeAndDensityFromTheHeaders) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        double density;
    };
    const Case cases[] = {
        {"aspect ratio only", file({jfif(0, 1, 1), frame()}), 0},
        {"units 0 taken as dpi", file({jfif(0, 300, 300), frame()}), 300},
        {"dots per centimetre", file({jfif(2, 118, 118), frame()}), 299.72},
        {"Exif in inches", file({exif(1, 2), frame()}), 200},
        {"Exif in centimetres", file({exif(1, 3), frame()}), 508},
        {"Exif rational over zero", file({exif(0, 2), frame()}), 0},
        {"Exif rational outside its segment", file({exif(1, 2, 64), frame()}), 0},
    };
    for (const Case& c : cases) {
        const auto probe = probe_jpeg(c.bytes);
        ASSERT_TRUE(probe) << c.name;
        EXPECT_NEAR(probe->x_density, c.density, 1e-9) << c.name;
        EXPECT_EQ(probe->width, 200u) << c.name;
        EXPECT_EQ(probe->height, 300u) << c.name;
        EXPECT_EQ(probe->components, 3u) << c.name;
    }
    EXPECT_FALSE(probe_jpeg(file({jfif(1, 300, 300), frame(0xC2)})));  // progressive
    auto cut = file({jfif(1, 300, 300), frame()});
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(probe_jpeg(cut));
    EXPECT_FALSE(probe_jpeg(std::vector<std::uint8_t>{0xFF, 0xD9}));
}

TEST(JpegEncoding, WritesBaselineJfifThatDjpegReadsBack) {
    ScratchFolder scratch;
    Raster page = testing::photo_page(320, 200, 299.9994);
    const auto bytes = encode_jpeg(page, 90);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto probe = probe_jpeg(*bytes);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->has_jfif);
    EXPECT_EQ(probe->components, 3u);
    EXPECT_EQ(probe->x_density, 300);
    if (testing::image_judges_available()) {
        const auto path = scratch.write("page.jpg", *bytes);
        const auto run = testing::run_tool("djpeg -pnm -outfile " + (scratch.path() / "page.ppm").string() +
                                           " " + path.string());
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const Raster back = testing::read_pnm(scratch.path() / "page.ppm");
        ASSERT_EQ(back.width, 320u);
        ASSERT_EQ(back.height, 200u);
        double error = 0;
        for (std::size_t i = 0; i < back.data.size(); ++i) {
            error += std::abs(int(back.data[i]) - int(page.data[i]));
        }
        EXPECT_LT(error / back.data.size(), 4.0);
    }
    // A gray page still has three components; a tiny density is written as 1.
    Raster gray{std::vector<std::uint8_t>(64, 90), 0.4, 8, 8, RasterKind::Gray, RasterSource::Raw};
    const auto gray_file = encode_jpeg(gray, 75);
    ASSERT_TRUE(gray_file);
    EXPECT_EQ(probe_jpeg(*gray_file)->components, 3u);
    EXPECT_EQ(probe_jpeg(*gray_file)->x_density, 1);
}

// The first value of each quantisation table shows the quality mapping: Annex K gives 16 and 17.
TEST(JpegEncoding, ScalesTheAnnexTablesByQuality) {
    Raster page{
        std::vector<std::uint8_t>(std::size_t{64} * 3, 128), 300, 8, 8, RasterKind::Rgb, RasterSource::Raw};
    struct Case {
        int quality;
        int luminance;
        int chrominance;
    };
    for (const Case c :
         {Case{0, 255, 255}, Case{75, 8, 9}, Case{100, 1, 1}, Case{50, 16, 17}, Case{250, 1, 1}}) {
        const auto bytes = encode_jpeg(page, c.quality);
        ASSERT_TRUE(bytes);
        std::vector<int> firsts;
        for (std::size_t i = 0; i + 5 < bytes->size(); ++i) {
            if ((*bytes)[i] == 0xFF && (*bytes)[i + 1] == 0xDB) {
                firsts.push_back((*bytes)[i + 5]);
            }
        }
        ASSERT_EQ(firsts.size(), 2u) << c.quality;
        EXPECT_EQ(firsts[0], c.luminance) << c.quality;
        EXPECT_EQ(firsts[1], c.chrominance) << c.quality;
    }
}

TEST(JpegDecoding, RefusesDamagedTruncatedAndOversizedFiles) {
    Raster page = testing::photo_page(64, 48);
    const auto bytes = *encode_jpeg(page, 75);
    const auto decoded = decode_jpeg_page(bytes, 150);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->kind, RasterKind::Rgb);
    EXPECT_EQ(decoded->dpi, 300);
    EXPECT_EQ(decoded->source, RasterSource::FromJpeg);

    auto truncated = bytes;
    truncated.resize(bytes.size() * 2 / 3);
    const auto cut = decode_jpeg_page(truncated, 150);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with(unreadable_page_prefix)) << cut.error();

    // The frame header claims 60000 x 60000 pixels.
    auto huge = bytes;
    for (std::size_t i = 0; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xEA;
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    }
    const auto too_large = decode_jpeg_page(huge, 150);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), page_too_large_text);
    EXPECT_FALSE(decode_jpeg_page(std::vector<std::uint8_t>{}, 150));
}

// A JPEG file of four-component pixels as given, stored as CMYK or YCCK; the library adds the Adobe
// marker, whose files hold the inks inverted (255 is no ink).
std::vector<std::uint8_t> ink_jpeg(J_COLOR_SPACE stored, const std::vector<std::uint8_t>& inks,
                                   unsigned width, unsigned height) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < height) {
        auto* row = const_cast<JSAMPROW>(inks.data() + std::size_t{c.next_scanline} * width * 4);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(JpegDecoding, TurnsCmykAndYcckPagesIntoRgb) {
    // Left half red (no cyan, full magenta and yellow), right half white (no ink), in inverted inks.
    constexpr unsigned width = 16, height = 16;
    std::vector<std::uint8_t> inks;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const std::uint8_t m = x < width / 2 ? 0 : 255;
            inks.insert(inks.end(), {255, m, m, 255});
        }
    }
    for (const J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        const auto page = decode_jpeg_page(ink_jpeg(stored, inks, width, height), 150);
        ASSERT_TRUE(page) << page.error();
        ASSERT_EQ(page->kind, RasterKind::Rgb);
        const auto near = [&](unsigned x, unsigned y, std::array<int, 3> rgb) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(page->data[(std::size_t{y} * width + x) * 3 + i], rgb[i], 12) << x << "," << i;
            }
        };
        near(2, 8, {255, 0, 0});
        near(13, 8, {255, 255, 255});
    }
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           b[at + 3];
}

TEST(PngEncoding, WritesTheNarrowestFormThatPngcheckAccepts) {
    ScratchFolder scratch;
    struct Case {
        const char* name;
        Raster raster;
        int depth;
        int color_type;
    };
    const Case cases[] = {
        {"black and white gray", testing::text_page(200, 120, 0), 1, 0},
        {"gray", testing::noise_page(60, 40, RasterKind::Gray, 3), 8, 0},
        {"colour", testing::photo_page(60, 40), 8, 2},
        {"colour holding gray",
         convert_raster(testing::noise_page(60, 40, RasterKind::Gray, 4), RasterKind::Rgb), 8, 0},
    };
    for (Case c : cases) {
        c.raster.dpi = 300;
        const auto bytes = encode_png(c.raster);
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_EQ((*bytes)[24], c.depth) << c.name;
        EXPECT_EQ((*bytes)[25], c.color_type) << c.name;
        // IHDR then pHYs of 300 dpi: 11811 pixels per metre.
        EXPECT_EQ(std::memcmp(bytes->data() + 37, "pHYs", 4), 0) << c.name;
        EXPECT_EQ(be32(*bytes, 41), 11811u) << c.name;
        if (testing::image_judges_available()) {
            const auto path = scratch.write("page.png", *bytes);
            const auto run = testing::run_tool("pngcheck -q " + path.string());
            EXPECT_EQ(run.exit_code, 0) << c.name << run.output;
        }
        const auto back = decode_png_page(*bytes, 72);
        ASSERT_TRUE(back) << back.error();
        EXPECT_NEAR(back->dpi, 299.9994, 1e-9) << c.name;
        EXPECT_EQ(back->data, convert_raster(c.raster, classify_raster(c.raster)).data) << c.name;
    }
}

TEST(PngEncoding, StoresWhiteAsOneBitsAndStopsAtALimit) {
    Raster white{std::vector<std::uint8_t>(16, 255), 300, 16, 1, RasterKind::Bilevel, RasterSource::Raw};
    const auto bytes = encode_png(white);
    ASSERT_TRUE(bytes);
    const auto decoded = decode_png_page(*bytes, 300);
    EXPECT_EQ(decoded->kind, RasterKind::Bilevel);
    EXPECT_EQ(decoded->data, white.data);
    const Raster noise = testing::noise_page(200, 200, RasterKind::Rgb, 5);
    const auto limited = encode_png_within(noise, 1000);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(limited->has_value());
    const auto roomy = encode_png_within(noise, 10'000'000);
    ASSERT_TRUE(roomy && roomy->has_value());
}

// Palette files written by libpng's simplified writer, which picks 1 bit for a two-entry palette.
std::vector<std::uint8_t> palette_png(const std::vector<std::uint8_t>& indexes, std::uint32_t width,
                                      const std::vector<std::uint8_t>& colours) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = static_cast<png_uint_32>(indexes.size() / width);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(colours.size() / 3);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, indexes.data(), 0, colours.data());
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, indexes.data(), 0, colours.data()));
    out.resize(size);
    return out;
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(std::uint8_t(n >> s));
    }
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(std::uint8_t(crc >> s));
    }
}

TEST(PngDecoding, ReadsPalettesByTheirColours) {
    const std::vector<std::uint8_t> indexes{0, 1, 1, 0, 0, 0, 1, 1};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> colours;
        RasterKind kind;
        std::vector<std::uint8_t> pixels;
    };
    const Case cases[] = {
        {"white, black", {255, 255, 255, 0, 0, 0}, RasterKind::Bilevel, {255, 0, 0, 255, 255, 255, 0, 0}},
        {"black, white", {0, 0, 0, 255, 255, 255}, RasterKind::Bilevel, {0, 255, 255, 0, 0, 0, 255, 255}},
        {"red, black", {255, 0, 0, 0, 0, 0}, RasterKind::Rgb, {}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_png_page(palette_png(indexes, 8, c.colours), 300);
        ASSERT_TRUE(decoded) << c.name << decoded.error();
        EXPECT_EQ(decoded->kind, c.kind) << c.name;
        if (!c.pixels.empty()) {
            EXPECT_EQ(decoded->data, c.pixels) << c.name;
        }
    }
    std::vector<std::uint8_t> gray_palette;
    for (int i = 0; i < 256; ++i) {
        gray_palette.insert(gray_palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    }
    const std::vector<std::uint8_t> ramp{0, 7, 128, 255};
    const auto gray = decode_png_page(palette_png(ramp, 4, gray_palette), 300);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->kind, RasterKind::Gray);
    EXPECT_EQ(gray->data, ramp);
}

TEST(PngDecoding, RefusesDamagedTruncatedAndOversizedFiles) {
    const auto bytes = *encode_png(testing::noise_page(64, 64, RasterKind::Gray, 9));
    auto truncated = bytes;
    truncated.resize(bytes.size() - 20);
    const auto cut = decode_png_page(truncated, 300);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with(unreadable_page_prefix)) << cut.error();
    auto damaged = bytes;
    damaged[60] ^= 0x55;
    EXPECT_FALSE(decode_png_page(damaged, 300));
    EXPECT_FALSE(decode_png_page(std::vector<std::uint8_t>{1, 2, 3}, 300));

    std::vector<std::uint8_t> huge{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(huge, "IHDR", {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0});
    put_chunk(huge, "IDAT", {0x78, 0x01});
    put_chunk(huge, "IEND", {});
    const auto too_large = decode_png_page(huge, 300);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), page_too_large_text);
}

// libpng would allocate the 1.9 GB that the text chunk claims before finding the file too short: whether
// the chunk stands before the image data or its length and type are the last bytes of the file.
TEST(PngDecoding, RefusesAChunkLongerThanTheFileBeforeReadingIt) {
    const auto page = *encode_png(testing::noise_page(4, 4, RasterKind::Gray, 3));
    const std::size_t after_header = 8 + 12 + 13;
    const std::vector<std::uint8_t> text_chunk{0x75, 0x00, 0x00, 0x25, 't', 'E', 'X', 't', 'k', 0, 'v'};
    std::vector<std::uint8_t> inside(page.begin(), page.begin() + after_header);
    inside.insert(inside.end(), text_chunk.begin(), text_chunk.end());
    inside.insert(inside.end(), page.begin() + after_header, page.end());
    std::vector<std::uint8_t> at_end(page.begin(), page.begin() + after_header);
    at_end.insert(at_end.end(), text_chunk.begin(), text_chunk.begin() + 9);
    for (const auto& claiming : {inside, at_end}) {
        const auto decoded = decode_png_page(claiming, 300);
        ASSERT_FALSE(decoded) << claiming.size();
        EXPECT_EQ(decoded.error(),
                  std::string(unreadable_page_prefix) + "a chunk runs past the end of the file");
    }
}

}  // namespace
}  // namespace zorvi::imaging

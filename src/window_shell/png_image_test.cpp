/*
 * Builds small PNG files in memory and checks that decode_png returns their exact pixels or
 * declines them. The tests assemble signature, chunks and compressed rows through one builder, so
 * a case can spoil a single property and leave the rest valid. Row filters are applied by hand in
 * the test data, which keeps the expected pixels independent of the decoder. The last test reads a
 * real icon from the assets folder, so it depends on that file's size and shape.
 */
#include "window_shell/png_image.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace zorvi::window_shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the most significant byte first, the order PNG uses for its integers: 256 becomes 0, 0,
// 1, 0.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length field counts only the data, while the checksum covers the kind and the data together
// but not the length.
void put_chunk(Bytes& out, const std::string& kind, const Bytes& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(kind.begin(), kind.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG whose rows are stored with the given filter bytes already applied by the caller.
Bytes make_png(std::uint32_t width, std::uint32_t height, std::uint8_t colour, const Bytes& filtered_rows,
               std::uint8_t depth = 8) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {depth, colour, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    // On input to compress, size is the room in the buffer; on return it is the number of bytes
    // written. Without the resize below, unused bytes would end up inside IDAT.
    uLongf size = compressBound(static_cast<uLong>(filtered_rows.size()));
    Bytes compressed(size);
    compress(compressed.data(), &size, filtered_rows.data(), static_cast<uLong>(filtered_rows.size()));
    compressed.resize(size);
    put_chunk(out, "tEXt", {'a', 0, 'b'});  // an ancillary chunk is skipped
    put_chunk(out, "IDAT", compressed);
    put_chunk(out, "IEND", {});
    return out;
}

// Two RGBA pixels per row, two rows: the second row repeats the first, so each filter has work to do.
const Bytes pixels = {10, 20, 30, 255, 40, 60, 80, 128, 10, 20, 30, 255, 40, 60, 80, 128};

TEST(PngImage, UndoesEveryRowFilter) {
    struct Case {
        const char* name;
        Bytes rows;
    };
    // Each row starts with its filter byte, and differences wrap modulo 256. In the sub case the
    // second alpha is 128 - 255 = -127, stored as 129. In the second average row it is 128 - (255
    // + 128) / 2 = -63, stored as 193.
    const std::vector<Case> cases = {
        {"none", {0, 10, 20, 30, 255, 40, 60, 80, 128, 0, 10, 20, 30, 255, 40, 60, 80, 128}},
        {"sub", {1, 10, 20, 30, 255, 30, 40, 50, 129, 1, 10, 20, 30, 255, 30, 40, 50, 129}},
        {"up", {2, 10, 20, 30, 255, 40, 60, 80, 128, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Average of left and above: first row above is zero, so (left)/2.
        {"average", {3, 10, 20, 30, 255, 35, 50, 65, 1, 3, 5, 10, 15, 128, 15, 20, 25, 193}},
        // Paeth picks "above" in the second row, where above equals the pixel.
        {"paeth", {4, 10, 20, 30, 255, 30, 40, 50, 129, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto image = decode_png(make_png(2, 2, 6, c.rows));
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width, 2) << c.name;
        EXPECT_EQ(image->height, 2) << c.name;
        EXPECT_EQ(image->rgba, pixels) << c.name;
    }
}

TEST(PngImage, GivesTruecolourWithoutAlphaAnOpaqueAlpha) {
    const auto image = decode_png(make_png(1, 1, 2, {0, 1, 2, 3}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (Bytes{1, 2, 3, 255}));
}

TEST(PngImage, DeclinesWhatItCannotReadFaithfully) {
    const Bytes good = make_png(1, 1, 6, {0, 1, 2, 3, 4});
    Bytes bad_crc = good;
    // The signature takes 8 bytes, IHDR's length and kind 8 and its data 13, so the checksum fills
    // offsets 29 to 32.
    bad_crc.at(30) ^= 1;  // inside IHDR's checksum
    // IEND takes 12 bytes, so the cut also removes IDAT's checksum and its last 4 data bytes.
    Bytes truncated(good.begin(), good.end() - 20);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
        {"damaged checksum", bad_crc},
        {"truncated", truncated},
        {"palette colour", make_png(1, 1, 3, {0, 0})},
        {"16-bit samples", make_png(1, 1, 6, Bytes(9, 0), 16)},
        {"unknown filter", make_png(1, 1, 6, {7, 1, 2, 3, 4})},
        {"too little data", make_png(2, 1, 6, {0, 1, 2, 3, 4})},
        {"too much data", make_png(1, 1, 6, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8})},
        {"huge side", make_png(5000, 1, 6, {0})},
        {"zero width", make_png(0, 1, 6, {0})},
    };
    // Shows that the unspoilt image decodes, so the damaged copies are declined for their damage
    // alone.
    ASSERT_TRUE(decode_png(good));
    for (const auto& c : cases)
        EXPECT_FALSE(decode_png(c.bytes)) << c.name;
}

TEST(PngImage, ReadsTheShippedApplicationIcon) {
    const auto icon = read_png_file(ZORVI_ASSETS_DIR "/app-icon.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(icon->rgba[3], 0) << "the corner lies outside the rounded tile";
    EXPECT_EQ(icon->rgba[(128 * 256 + 128) * 4 + 3], 255);
    EXPECT_FALSE(read_png_file(ZORVI_ASSETS_DIR "/no-such-file.png"));
}

}  // namespace
}  // namespace zorvi::window_shell

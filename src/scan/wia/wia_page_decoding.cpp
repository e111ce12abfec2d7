/*
 * Recognises a transferred page by its leading bytes and builds a ScannedPage from it, handing
 * whatever has no known signature to the bitmap reader. That reader works in stages: header,
 * colour table, pixel offset, row count, and then one of three pixel loops. Each stage proves the
 * sizes that later stages index without further checks, so their order matters. The functions
 * share no state, and a failure at any stage returns an empty DecodeFailure.
 */
#include "scan/wia/wia_page_decoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/jpeg.h"
#include "imaging/page_limits.h"
#include "imaging/png.h"
#include "imaging/tiff_reader.h"

namespace zorvi::scan::wia {
namespace {

enum class FileFormat { Png, Jpeg, Tiff, Other };

// Each comparison tests the length first, so empty or very short input comes out as Other instead
// of being read past its end.
FileFormat recognise(std::span<const std::uint8_t> b) {
    static constexpr std::array<std::uint8_t, 8> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto starts = [&b](std::initializer_list<std::uint8_t> prefix) {
        return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
    };
    if (b.size() >= png.size() && std::equal(png.begin(), png.end(), b.begin())) {
        return FileFormat::Png;
    }
    if (starts({0xFF, 0xD8, 0xFF})) {
        return FileFormat::Jpeg;
    }
    if (starts({'I', 'I', '*', 0}) || starts({'M', 'M', 0, '*'})) {
        return FileFormat::Tiff;
    }
    return FileFormat::Other;
}

// A density in dots per inch as a page's resolution. One that rounds to 0 is no density at all: a page of
// 0 dpi could not be placed on paper, so the fallback stands.
std::uint32_t usable_dpi(double density, std::uint32_t fallback) {
    // The upper limit is applied before the cast below, because converting a double that does not
    // fit the integer type is undefined.
    const double rounded = std::min(std::round(density), 4294967295.0);
    // Written as a negated comparison so that NaN, for which every ordering comparison is false,
    // also takes the fallback.
    if (!(rounded >= 1)) {
        return fallback;
    }
    return static_cast<std::uint32_t>(rounded);
}

// Reads four bytes, lowest first, without a bounds check: the caller must know that at + 3 lies
// inside the span. Each byte is widened before its shift, so the top one cannot overflow a signed
// int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Keeps the file's bytes undecoded and reads only its header. Any format other than Jpeg is
// treated as PNG, so the caller must pass one of those two.
Result<ScannedPage, DecodeFailure> pass_through(std::span<const std::uint8_t> bytes, FileFormat format,
                                                std::uint32_t dpi) {
    const bool jpeg = format == FileFormat::Jpeg;
    const auto size = jpeg ? imaging::read_jpeg_size(bytes) : imaging::read_png_size(bytes);
    if (!size) {
        return fail(DecodeFailure{});
    }
    if (jpeg) {
        const auto probe = imaging::probe_jpeg(bytes);
        // Both axes must state a density, though only the horizontal one becomes the page's dpi. A
        // failed probe leaves the caller's dpi in place and does not refuse the page.
        if (probe && probe->x_density > 0 && probe->y_density > 0) {
            dpi = usable_dpi(probe->x_density, dpi);
        }
    }
    ScannedPage page;
    page.pixels.tag = jpeg ? PagePixels::Tag::Jpeg : PagePixels::Tag::Png;
    page.pixels.bytes.assign(bytes.begin(), bytes.end());
    page.width = size->width;
    page.height = size->height;
    page.dpi = dpi;
    return page;
}

// The page gets the caller's dpi; a resolution stated in the TIFF is not consulted here.
Result<ScannedPage, DecodeFailure> decode_tiff(std::span<const std::uint8_t> bytes, std::uint32_t dpi) {
    auto image = imaging::decode_tiff_first_image(bytes);
    if (!image) {
        return fail(DecodeFailure{});
    }
    ScannedPage page;
    page.pixels.tag = image->gray ? PagePixels::Tag::Gray : PagePixels::Tag::Rgb;
    page.pixels.bytes = std::move(image->pixels);
    page.width = image->width;
    page.height = image->height;
    page.dpi = dpi;
    return page;
}

// A colour table entry, reordered from the blue, green, red order in which the bitmap stores it.
struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// The index of pixel x in a row of `bits`-bit fields, most significant bits first.
std::uint32_t pixel_index(const std::uint8_t* row, std::uint32_t x, std::uint32_t bits) {
    // The leftmost pixel sits in the highest bits: in 4-bit data the byte 0x17 gives index 1, then
    // index 7. A depth other than 8 or 4 is read as one bit, where pixel 9 is bit 6 of the second
    // byte.
    switch (bits) {
        case 8:
            return row[x];
        case 4:
            return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
        default:
            return (row[x / 8] >> (7 - x % 8)) & 0x01;
    }
}

}  // namespace

// The signature decides for good: a damaged PNG, JPEG or TIFF fails in its own branch and is not
// tried again as a bitmap.
Result<ScannedPage, DecodeFailure> decode_page(std::span<const std::uint8_t> bytes,
                                               std::uint32_t default_dpi) {
    const FileFormat format = recognise(bytes);
    switch (format) {
        case FileFormat::Png:
        case FileFormat::Jpeg:
            return pass_through(bytes, format, default_dpi);
        case FileFormat::Tiff:
            return decode_tiff(bytes, default_dpi);
        case FileFormat::Other:
            break;
    }
    // A bitmap without its file header has no signature to match, so unrecognised bytes are tried
    // here before being refused.
    return decode_dib(bytes, default_dpi);
}

Result<ScannedPage, DecodeFailure> decode_dib(std::span<const std::uint8_t> bytes,
                                              std::uint32_t default_dpi) {
    const auto failure = [] { return fail(DecodeFailure{}); };
    std::span<const std::uint8_t> dib = bytes;
    std::optional<std::uint32_t> file_pixel_offset;
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        // The file header is 14 bytes long, and the pixel offset read below occupies its last
        // four.
        if (bytes.size() < 14) {
            return failure();
        }
        file_pixel_offset = le32(bytes, 10);
        dib = bytes.subspan(14);
    }
    if (dib.size() < 4) {
        return failure();
    }
    const std::uint32_t header_size = le32(dib, 0);
    // The lower limit covers every fixed field read below, the last of which ends at byte 36. The
    // upper limit keeps the start of the colour table within the data.
    if (header_size < 40 || header_size > dib.size()) {
        return failure();
    }
    const auto width = static_cast<std::int32_t>(le32(dib, 4));
    const auto height = static_cast<std::int32_t>(le32(dib, 8));
    const std::uint16_t bit_count = le16(dib, 14);
    const std::uint32_t compression = le32(dib, 16);
    const auto pels_per_metre = static_cast<std::int32_t>(le32(dib, 24));
    const std::uint32_t colours_used = le32(dib, 32);

    std::uint32_t dpi = default_dpi;
    if (pels_per_metre > 0) {
        // An inch is 0.0254 metres, so 11811 pixels per metre give 299.9994, which rounds to 300
        // dpi.
        dpi = usable_dpi(pels_per_metre * 0.0254, default_dpi);
    }
    // A width of at least 1 also keeps the stride above zero, and the row count below divides by
    // it.
    if (width < 1) {
        return failure();
    }
    const bool top_down = height < 0;

    std::uint32_t entries = 0;
    if (bit_count == 1 || bit_count == 4 || bit_count == 8) {
        // A stated colour count of 0 means the full table, for example 16 entries at 4 bits. A
        // smaller count shortens the table and so moves the pixels forward.
        entries = 1U << bit_count;
        if (colours_used != 0) {
            if (colours_used > entries) {
                return failure();
            }
            entries = colours_used;
        }
    } else if (bit_count != 24 && bit_count != 32) {
        return failure();
    }

    std::uint64_t mask_bytes = 0;
    if (compression == 3 && bit_count == 32) {
        // After a 40-byte header the three 4-byte masks stand on their own and must be skipped; a
        // longer header already includes them in its size.
        mask_bytes = header_size == 40 ? 12 : 0;
    } else if (compression != 0) {
        return failure();
    }
    const std::uint64_t table_offset = header_size + mask_bytes;
    std::uint64_t pixel_offset = table_offset + 4ULL * entries;
    // This check makes the table reads below safe to index. With a 40-byte header and 256 entries,
    // the pixels start at 40 + 1024 = 1064.
    if (pixel_offset > dib.size()) {
        return failure();
    }
    std::vector<Rgb> table;
    table.reserve(entries);
    bool gray_table = true;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = static_cast<std::size_t>(table_offset) + 4 * std::size_t{i};
        const Rgb entry{dib[at + 2], dib[at + 1], dib[at]};
        // One entry with unequal channels makes the whole page coloured.
        gray_table = gray_table && entry.red == entry.green && entry.green == entry.blue;
        table.push_back(entry);
    }
    // A file header's offset counts only when it points past the colour table: the placeholder header of
    // a banded transfer points at the end of the information header instead.
    if (file_pixel_offset && *file_pixel_offset >= 14) {
        // The stated offset counts from the start of the file, while dib begins 14 bytes later.
        // With a 256-entry table, a stated 54 becomes 40, which lies before 1064 and is ignored;
        // 1082 becomes 1068 and is used.
        const std::uint64_t stated = *file_pixel_offset - 14ULL;
        if (stated >= pixel_offset && stated <= dib.size()) {
            pixel_offset = stated;
        }
    }
    pixel_offset = std::min<std::uint64_t>(pixel_offset, dib.size());

    // Stored rows are padded to a multiple of four bytes: three 24-bit pixels take 72 bits, and
    // (72 + 31) / 32 * 4 gives 12 bytes. The 64-bit arithmetic keeps a very large width from
    // wrapping.
    const std::uint64_t stride = (std::uint64_t{bit_count} * static_cast<std::uint32_t>(width) + 31) / 32 * 4;
    const std::uint64_t available = (dib.size() - pixel_offset) / stride;
    // A height of 0 takes as many rows as the data holds. The height is widened before abs because
    // the magnitude of the lowest 32-bit value does not fit in 32 bits.
    const std::uint64_t stated_rows =
        height == 0 ? available : static_cast<std::uint64_t>(std::abs(std::int64_t{height}));
    const std::uint64_t rows = std::min(stated_rows, available);
    // Tested before the output is allocated, so the header's claims alone cannot set the size of
    // the buffer.
    if (rows == 0 || imaging::page_too_large(static_cast<std::uint32_t>(width), rows)) {
        return failure();
    }

    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(rows);
    ScannedPage page;
    page.width = w;
    page.height = h;
    page.dpi = dpi;
    const auto stored_row = [&](std::uint32_t r) {
        // Bottom-up rows are counted back from the rows present, not from the stated height. If 40
        // of 100 rows arrived, stored row 39 becomes the top of the page.
        const std::uint64_t stored = top_down ? r : h - 1 - r;
        return dib.data() + pixel_offset + stored * stride;
    };
    auto& out = page.pixels.bytes;
    if (bit_count >= 24) {
        // Three or four bytes per pixel; the fourth byte of a 32-bit pixel is skipped.
        const std::uint32_t step = bit_count / 8;
        page.pixels.tag = PagePixels::Tag::Rgb;
        out.reserve(std::size_t{w} * h * 3);
        for (std::uint32_t r = 0; r < h; ++r) {
            const std::uint8_t* row = stored_row(r);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + std::size_t{x} * step;
                out.push_back(p[2]);
                out.push_back(p[1]);
                out.push_back(p[0]);
            }
        }
        return page;
    }
    if (gray_table && bit_count == 1) {
        page.pixels.tag = PagePixels::Tag::BlackWhite;
        const std::size_t row_bytes = (std::size_t{w} + 7) / 8;
        // Starting from zero leaves the padding bits at the end of each row clear.
        out.assign(row_bytes * h, 0);
        for (std::uint32_t r = 0; r < h; ++r) {
            const std::uint8_t* row = stored_row(r);
            std::uint8_t* target = out.data() + row_bytes * r;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t index = pixel_index(row, x, 1);
                // In the output a set bit means dark, whatever the table's order. Red alone
                // decides because the channels of a gray table are equal, and an index beyond the
                // table counts as black.
                if (index >= table.size() || table[index].red < 128) {
                    target[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
        }
        return page;
    }
    page.pixels.tag = gray_table ? PagePixels::Tag::Gray : PagePixels::Tag::Rgb;
    out.reserve(std::size_t{w} * h * (gray_table ? 1 : 3));
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* row = stored_row(r);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t index = pixel_index(row, x, bit_count);
            // A shortened table can leave indexes without an entry; those pixels become black.
            const Rgb colour = index < table.size() ? table[index] : Rgb{0, 0, 0};
            out.push_back(colour.red);
            if (!gray_table) {
                out.push_back(colour.green);
                out.push_back(colour.blue);
            }
        }
    }
    return page;
}

}  // namespace zorvi::scan::wia

/*
 * Builds finished pages along two paths that meet in one queue. On the strip path, begin_page
 * resets the page state, add_memory_strip creates and grows a buffer while tracking the furthest
 * column and row reached, and finish_page trims the buffer to that extent and queues it. On the
 * bitmap path, decode_native_image checks and converts a whole image in one call and leaves the
 * strip buffer alone. Both share the final pixel conversion and the fallback resolution, which
 * comes from the current page's announcement or else from the request.
 */
#include "scan/twain/page_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zorvi::scan::twain {
namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t bits_of(PixelKind kind) {
    switch (kind) {
        case PixelKind::BlackWhite:
            return 1;
        case PixelKind::Gray:
            return 8;
        case PixelKind::Rgb:
            break;
    }
    return 24;
}

// Rounds up to whole bytes: 20 black-and-white pixels take (20 + 7) / 8 = 3 bytes, 4 RGB pixels
// take 12. The arithmetic is 64-bit because a 32-bit width times 24 can overflow 32 bits.
std::uint64_t row_bytes(PixelKind kind, std::uint32_t width) {
    return (std::uint64_t{width} * bits_of(kind) + 7) / 8;
}

// Stops at the largest value instead of wrapping; a wrapped sum would make a far-off strip look as
// if it ended near the origin.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > u32_max - b ? u32_max : a + b;
}

std::uint32_t doubled(std::uint32_t value) {
    return value >= 2147483648U ? u32_max : value * 2;
}

std::uint32_t clamp_dpi(double value) {
    const double rounded = std::round(value);
    // Written as a negation so that NaN also gives 0, along with negatives and values that round
    // to zero.
    if (!(rounded > 0)) {
        return 0;
    }
    return rounded >= 4294967295.0 ? u32_max : static_cast<std::uint32_t>(rounded);
}

// Copies the overlap of the old and new sizes into a zeroed buffer, so it serves both to grow and
// to trim. Rows go one at a time because their byte length changes with the width. A
// black-and-white trim can leave old pixels in the last byte of a row; to_pixels clears them.
Result<PixelBuffer, std::string> resize(const PixelBuffer& old, std::uint32_t width, std::uint32_t height) {
    auto fresh = alloc_pixel_buffer(old.kind, width, height);
    if (!fresh) {
        return fail(fresh.error());
    }
    const auto old_row = row_bytes(old.kind, old.width);
    const auto new_row = row_bytes(old.kind, width);
    const auto copy = std::min(old_row, new_row);
    for (std::uint32_t y = 0; y < std::min(old.height, height); ++y) {
        std::memcpy(fresh->bytes.data() + y * new_row, old.bytes.data() + y * old_row, copy);
    }
    return fresh;
}

PagePixels to_pixels(PixelBuffer buffer, bool invert) {
    if (buffer.kind != PixelKind::BlackWhite) {
        return {buffer.kind == PixelKind::Gray ? PagePixels::Tag::Gray : PagePixels::Tag::Rgb,
                std::move(buffer.bytes)};
    }
    if (invert) {
        for (auto& byte : buffer.bytes) {
            byte = static_cast<std::uint8_t>(~byte);
        }
    }
    // Clears the unused low bits of each row's last byte: a width of 20 leaves 4 pixels there, so
    // the mask is 0xF0. This must follow the inversion, which would turn zero padding into ones.
    if (buffer.width % 8 != 0) {
        const auto row = row_bytes(buffer.kind, buffer.width);
        const auto keep = static_cast<std::uint8_t>(0xFF << (8 - buffer.width % 8));
        for (std::uint64_t y = 0; y < buffer.height; ++y) {
            buffer.bytes[y * row + row - 1] &= keep;
        }
    }
    return {PagePixels::Tag::BlackWhite, std::move(buffer.bytes)};
}

std::string unreadable_image(std::string_view why) {
    return fmt::format("The scanner sent an image this app cannot read: \"{}\".", why);
}

// Reads integers at unaligned offsets whatever the host's byte order. u32 and u16 return nothing
// past the end, but at() checks nothing, so its callers must first prove that the range lies
// inside the data. The bytes are borrowed and must outlive the reader.
class LittleEndian {
  public:
    explicit LittleEndian(std::span<const std::uint8_t> data) : data_(data) {}
    [[nodiscard]] std::size_t size() const { return data_.size(); }
    [[nodiscard]] std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at + 4 > data_.size()) {
            return std::nullopt;
        }
        return std::uint32_t{data_[at]} | std::uint32_t{data_[at + 1]} << 8 |
               std::uint32_t{data_[at + 2]} << 16 | std::uint32_t{data_[at + 3]} << 24;
    }
    [[nodiscard]] std::optional<std::uint16_t> u16(std::size_t at) const {
        if (at + 2 > data_.size()) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    [[nodiscard]] const std::uint8_t* at(std::size_t offset) const { return data_.data() + offset; }

  private:
    std::span<const std::uint8_t> data_;
};

struct Rgb {
    std::uint8_t r, g, b;
};

// Brightness scaled by 1000, with 500 added so that a later division by 1000 rounds: the weights
// sum to 1000, so white gives 255500 and then 255, never 256.
unsigned luma(const Rgb& c) {
    return c.r * 299U + c.g * 587U + c.b * 114U + 500U;
}

// Grey 127 scores 127500 and is dark, 128 scores 128500 and is not. An index past the end takes
// the last entry; the palette must not be empty, or size() - 1 would wrap.
bool palette_is_dark(const std::vector<Rgb>& palette, std::size_t index) {
    return luma(palette[std::min(index, palette.size() - 1)]) < 128000U;
}

}  // namespace

// Depth, pixel type, sample count and the first sample's bits must all agree; 8 bits per pixel
// with a pixel type other than 1 is refused rather than treated as grey.
Result<PixelKind, std::string> pixel_kind_of(const ImageInfo& image) {
    const auto& b = image.bits_per_sample;
    if (image.bits_per_pixel == 1 && image.pixel_type == 0 && b[0] == 1 && image.samples_per_pixel == 1) {
        return PixelKind::BlackWhite;
    }
    if (image.bits_per_pixel == 8 && image.pixel_type == 1 && b[0] == 8 && image.samples_per_pixel == 1) {
        return PixelKind::Gray;
    }
    if (image.bits_per_pixel == 24 && image.pixel_type == 2 && b[0] == 8 && image.samples_per_pixel == 3) {
        return PixelKind::Rgb;
    }
    return fail(fmt::format("Unsupported pixel type: {} {} {} {}", image.bits_per_pixel, image.pixel_type,
                            image.samples_per_pixel, fmt::join(b, ",")));
}

Result<PixelBuffer, std::string> alloc_pixel_buffer(PixelKind kind, std::uint32_t width,
                                                    std::uint32_t height) {
    // Compared by division: rows of up to 3 × 2^32 bytes times 2^32 rows would wrap around 64 bits.
    const auto row = row_bytes(kind, width);
    // A width of 0 gives rows of 0 bytes, so the first test also guards the division; the result
    // is then an empty buffer.
    if (row != 0 && height > max_page_buffer_bytes / row) {
        return fail(
            fmt::format("The scanner reported a page of {} by {} pixels, too big to hold.", width, height));
    }
    return PixelBuffer{std::vector<std::uint8_t>(static_cast<std::size_t>(row * height), 0), width, height,
                       kind};
}

// A resolution below 1, from 100000 up, or NaN counts as not stated. Only the horizontal value is
// used.
std::uint32_t PageAssembly::page_dpi() const {
    if (image_ && image_->x_resolution >= 1 && image_->x_resolution < 100000) {
        return clamp_dpi(image_->x_resolution);
    }
    return requested_dpi_;
}

Result<void, std::string> PageAssembly::begin_page(const std::optional<ImageInfo>& image) {
    // Must run before the fields below are replaced, since finishing reads the old page's extent
    // and resolution. If it fails, the new page is not started.
    if (auto finished = finish_page(); !finished) {
        return finished;
    }
    image_ = image;
    // Widened before multiplying, as two 32-bit sides can exceed 32 bits.
    expected_ = image ? std::int64_t{image->width} * image->height : 0;
    buffer_.reset();
    received_ = 0;
    max_x_ = max_y_ = 0;
    return {};
}

// Places one strip in the page buffer. The extent is updated first because it decides the buffer's
// size; the row length, payload size and position are then checked before any pixel is copied.
// Strips may come in any order and leave gaps, which stay zero.
Result<void, std::string> PageAssembly::add_memory_strip(const MemoryBuffer& strip,
                                                         std::span<const std::uint8_t> payload) {
    if (!image_) {
        return fail(std::string("The scanner sent pixels before starting a page."));
    }
    std::uint32_t columns = strip.columns;
    // A strip without a column count gets one from its row length: 300 bytes at 24 bits per pixel
    // are 2400 / 24 = 100 columns. A depth below 1 cannot be divided by, so such a strip is
    // skipped without an error.
    if (columns == 0 && strip.bytes_per_row != 0) {
        if (image_->bits_per_pixel < 1) {
            return {};
        }
        const std::uint32_t bits = strip.bytes_per_row >= 536870912U ? u32_max : strip.bytes_per_row * 8;
        columns = bits / static_cast<std::uint32_t>(image_->bits_per_pixel);
    }
    if (columns == 0 || strip.rows == 0 || strip.bytes_per_row == 0) {
        return {};
    }
    // Counts area, not distinct pixels, so overlapping strips count twice; flush_complete_page
    // therefore compares the extent as well.
    received_ += std::uint64_t{columns} * strip.rows;
    max_x_ = std::max(max_x_, saturating_add(strip.x_offset, columns));
    max_y_ = std::max(max_y_, saturating_add(strip.y_offset, strip.rows));

    // The buffer is created by the first strip that holds pixels, at the larger of the announced
    // size and that strip's extent; an announced side of zero or less counts as unknown. An
    // unsupported type deeper than 1 bit gets an RGB buffer for now and is refused further down,
    // so an oversized page is reported before an unsupported type.
    if (!buffer_) {
        const auto kind = pixel_kind_of(*image_);
        const PixelKind buffer_kind = image_->bits_per_pixel == 1        ? PixelKind::BlackWhite
                                      : kind && *kind == PixelKind::Gray ? PixelKind::Gray
                                                                         : PixelKind::Rgb;
        const auto width = std::max({static_cast<std::uint32_t>(std::max(image_->width, 0)), max_x_});
        const auto height = std::max({static_cast<std::uint32_t>(std::max(image_->height, 0)), max_y_});
        auto made = alloc_pixel_buffer(buffer_kind, width, height);
        if (!made) {
            return fail(made.error());
        }
        buffer_ = std::move(*made);
    }
    // Growth at least doubles the side, so a page of unknown length is not copied again for each
    // strip. With strips of 10 rows the height goes 10, 20, 40, and finish_page cuts off the
    // excess. The doubled size must also fit the page limit.
    if (max_x_ > buffer_->width) {
        auto grown = resize(*buffer_, std::max(max_x_, doubled(buffer_->width)), buffer_->height);
        if (!grown) {
            return fail(grown.error());
        }
        buffer_ = std::move(*grown);
    }
    if (max_y_ > buffer_->height) {
        auto grown = resize(*buffer_, buffer_->width, std::max(max_y_, doubled(buffer_->height)));
        if (!grown) {
            return fail(grown.error());
        }
        buffer_ = std::move(*grown);
    }
    const auto kind = pixel_kind_of(*image_);
    if (!kind) {
        return fail(kind.error());
    }
    if (*kind != buffer_->kind) {
        return fail(std::string("The page and its buffer have different pixel types."));
    }
    const std::uint64_t bits = bits_of(*kind);
    // Bytes the pixels really need, against the row length the strip states. Longer rows are fine,
    // as the surplus is padding that is stepped over and never copied.
    const std::uint64_t r = (bits * columns + 7) / 8;
    if (r > strip.bytes_per_row) {
        return fail(
            fmt::format("The scanner sent rows of {} bytes for {} pixels.", strip.bytes_per_row, columns));
    }
    if (payload.size() < std::uint64_t{strip.rows} * strip.bytes_per_row) {
        return fail(fmt::format("The scanner sent {} bytes for {} rows of {}.", payload.size(), strip.rows,
                                strip.bytes_per_row));
    }
    // The extents above stop at the 32-bit maximum, so a strip reaching beyond it would not be
    // noticed by them. These 64-bit sums catch it before the copy.
    if (std::uint64_t{strip.x_offset} + columns > buffer_->width ||
        std::uint64_t{strip.y_offset} + strip.rows > buffer_->height) {
        return fail(std::string("The scanner sent pixels outside the page."));
    }
    // The copy moves whole bytes and cannot shift bits, so the left edge must fall on a byte. The
    // right edge may fall anywhere.
    if (*kind == PixelKind::BlackWhite && strip.x_offset % 8 != 0) {
        return fail(std::string("The scanner sent a black-and-white tile that does not start on a byte."));
    }
    const auto row = row_bytes(buffer_->kind, buffer_->width);
    const std::uint64_t start = bits * strip.x_offset / 8;
    for (std::uint64_t i = 0; i < strip.rows; ++i) {
        const std::uint8_t* from = payload.data() + i * strip.bytes_per_row;
        std::uint8_t* to = buffer_->bytes.data() + (strip.y_offset + i) * row + start;
        // The last byte is shared with whatever lies to the right, so only the strip's own bits
        // are replaced. For 12 columns, r is 2 and the mask 0xF0: the upper four bits come from
        // the strip, the lower four stay as they were.
        if (*kind == PixelKind::BlackWhite && columns % 8 != 0) {
            std::memcpy(to, from, r - 1);
            const auto mask = static_cast<std::uint8_t>(0xFF << (8 - columns % 8));
            to[r - 1] = static_cast<std::uint8_t>((from[r - 1] & mask) | (to[r - 1] & ~mask));
        } else {
            std::memcpy(to, from, r);
        }
    }
    return {};
}

Result<void, std::string> PageAssembly::finish_page() {
    // Having nothing to finish is a success that queues nothing, so calling this after a flush or
    // a dropped buffer does no harm.
    if (!buffer_ || max_x_ == 0 || max_y_ == 0) {
        return {};
    }
    PixelBuffer buffer = std::move(*buffer_);
    // A moved-from optional still holds a value, so without this reset the page could be finished
    // twice.
    buffer_.reset();
    // The page takes the size the strips reached, not the announced one: 100 announced rows with
    // strips down to row 40 give a page of 40.
    if (buffer.width != max_x_ || buffer.height != max_y_) {
        auto trimmed = resize(buffer, max_x_, max_y_);
        if (!trimmed) {
            return fail(trimmed.error());
        }
        buffer = std::move(*trimmed);
    }
    ScannedPage page;
    page.width = max_x_;
    page.height = max_y_;
    page.dpi = page_dpi();
    // Black-and-white strips arrive with white as 1 and leave with black as 1.
    page.pixels = to_pixels(std::move(buffer), true);
    finished_.push_back(std::move(page));
    return {};
}

// The area alone could be met by overlapping strips, so both sides must match too. A page
// announced with a side of zero never qualifies, because its buffer exists only once some pixels
// have been counted; it waits for finish_page.
Result<void, std::string> PageAssembly::flush_complete_page() {
    if (buffer_ && image_ && received_ == static_cast<std::uint64_t>(std::max<std::int64_t>(expected_, 0)) &&
        static_cast<std::int64_t>(max_x_) == image_->width &&
        static_cast<std::int64_t>(max_y_) == image_->height) {
        return finish_page();
    }
    return {};
}

// Decodes an uncompressed bitmap of 1, 8, 24 or 32 bits per pixel and queues it as a page. Sizes
// are proved against the data before the palette or pixels are read, and a refused image queues
// nothing. It works without a preceding begin_page, which matters only for the fallback
// resolution.
Result<void, std::string> PageAssembly::decode_native_image(std::span<const std::uint8_t> data) {
    // Skips the 14-byte file header if there is one. The letters cannot be mistaken for a bare
    // bitmap, whose first field is a header size of at most 124, while "BM" read as a
    // little-endian number is at least 19778.
    if (data.size() >= 15 && data[0] == 'B' && data[1] == 'M') {
        data = data.subspan(14);
    }
    const LittleEndian header(data);
    const auto header_size = header.u32(0);
    if (!header_size) {
        return fail(unreadable_image("no header"));
    }
    if (*header_size < 40 || *header_size > 124) {
        return fail(unreadable_image("unknown header"));
    }
    const auto width_field = header.u32(4);
    const auto height_field = header.u32(8);
    const auto bit_count = header.u16(14);
    const auto compression = header.u32(16);
    if (!width_field || !height_field || !bit_count || !compression) {
        return fail(unreadable_image("no header"));
    }
    const auto width = static_cast<std::int32_t>(*width_field);
    const auto height = static_cast<std::int32_t>(*height_field);
    // The header's density is signed; one that is negative or below half a dot per inch states nothing.
    const auto per_metre = static_cast<std::int32_t>(data.size() >= 28 ? header.u32(24).value_or(0) : 0);
    const std::uint32_t colours_used = data.size() >= 36 ? header.u32(32).value_or(0) : 0;
    // A negative height marks rows stored top-down. The smallest 32-bit value is refused because
    // it has no positive counterpart.
    if (width < 1 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
        return fail(unreadable_image("no pixels"));
    }
    std::uint64_t palette_entries = 0;
    if (*compression == 3) {
        if (*bit_count != 32) {
            return fail(unreadable_image("compressed"));
        }
    } else if (*compression == 0) {
        if (*bit_count == 1 || *bit_count == 8) {
            // 1 bit gives 2 entries and 8 bits give 256, unless the header states a smaller,
            // non-zero count. The palette is therefore never empty for these depths, which the
            // lookups below rely on.
            palette_entries = std::uint64_t{1} << *bit_count;
            if (colours_used != 0 && colours_used < palette_entries) {
                palette_entries = colours_used;
            }
        } else if (*bit_count != 24 && *bit_count != 32) {
            return fail(unreadable_image("unsupported bit depth"));
        }
    } else {
        return fail(unreadable_image("compressed"));
    }
    // With compression 3, a 40-byte header is followed by three 4-byte colour masks; larger
    // headers hold them inside.
    const std::uint64_t palette_at = *header_size + (*compression == 3 && *header_size == 40 ? 12 : 0);
    if (palette_at + palette_entries * 4 > data.size()) {
        return fail(unreadable_image("palette cut short"));
    }
    std::vector<Rgb> palette;
    for (std::uint64_t i = 0; i < palette_entries; ++i) {
        const auto* entry = header.at(static_cast<std::size_t>(palette_at + i * 4));
        // Entries are stored as blue, green, red and an unused byte.
        palette.push_back({entry[2], entry[1], entry[0]});
    }
    const std::uint64_t rows =
        height < 0 ? static_cast<std::uint64_t>(-std::int64_t{height}) : std::uint64_t(height);
    // Stored rows are padded to 4 bytes: 2 pixels of 24 bits give (48 + 31) / 32 * 4 = 8. Even the
    // largest signed width and height keep the size test below within 64 bits.
    const std::uint64_t stored_row = (std::uint64_t(width) * *bit_count + 31) / 32 * 4;
    const std::uint64_t pixels_at = palette_at + palette_entries * 4;
    if (pixels_at + stored_row * rows > data.size()) {
        return fail(unreadable_image("pixels cut short"));
    }
    const PixelKind kind = *bit_count == 1   ? PixelKind::BlackWhite
                           : *bit_count == 8 ? PixelKind::Gray
                                             : PixelKind::Rgb;
    auto buffer =
        alloc_pixel_buffer(kind, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows));
    if (!buffer) {
        return fail(buffer.error());
    }
    const auto out_row = row_bytes(kind, static_cast<std::uint32_t>(width));
    // Pages use 1 for black, so the bits are flipped when the palette makes 0 dark and 1 light. A
    // single-entry palette answers the same for both and never flips.
    const std::uint8_t mask =
        *bit_count == 1 && palette_is_dark(palette, 0) && !palette_is_dark(palette, 1) ? 0xFF : 0x00;
    for (std::uint64_t y = 0; y < rows; ++y) {
        // Positive heights store the bottom row first: with 2 rows, output row 0 comes from stored
        // row 1.
        const std::uint64_t stored = height > 0 ? rows - 1 - y : y;
        const std::uint8_t* from = header.at(static_cast<std::size_t>(pixels_at + stored * stored_row));
        std::uint8_t* to = buffer->bytes.data() + y * out_row;
        if (*bit_count == 1) {
            for (std::uint64_t i = 0; i < std::min(stored_row, out_row); ++i) {
                to[i] = from[i] ^ mask;
            }
        } else if (*bit_count == 8) {
            for (std::int32_t x = 0; x < width; ++x) {
                // A pixel value beyond a shortened palette takes the last entry instead of reading
                // past it.
                const auto& c = palette[std::min<std::size_t>(from[x], palette.size() - 1)];
                to[x] = static_cast<std::uint8_t>(luma(c) / 1000);
            }
        } else {
            // 3 or 4 bytes per pixel, stored blue first; a fourth byte is ignored.
            const std::uint32_t step = *bit_count / 8;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint8_t* pixel = from + std::size_t(x) * step;
                std::uint8_t* out = to + std::size_t(x) * 3;
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
            }
        }
    }
    ScannedPage page;
    page.width = static_cast<std::uint32_t>(width);
    page.height = static_cast<std::uint32_t>(rows);
    // Converts dots per metre to dots per inch: 11811 * 0.0254 is 299.9994, so 300. A density of
    // 19 gives 0.48, rounds to 0 and falls back to page_dpi.
    const std::uint32_t stated = per_metre > 0 ? clamp_dpi(per_metre * 0.0254) : 0;
    page.dpi = stated != 0 ? stated : page_dpi();
    // No inversion here, as the palette mask has already made black 1.
    page.pixels = to_pixels(std::move(*buffer), false);
    finished_.push_back(std::move(page));
    return {};
}

}  // namespace zorvi::scan::twain

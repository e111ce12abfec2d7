/*
 * Turns PNG bytes into a Raster and a Raster into PNG bytes through libpng. Each call builds its
 * own PngContext, which the callbacks get back as error pointer or I/O pointer, so no state
 * outlives a call. The libpng work runs in a frame function that sets the jump point; its caller
 * owns the vectors and libpng structs, destroys the structs on success and failure alike, and then
 * turns flags and message into a result. decode_png_page checks chunk lengths first and settles
 * black-and-white values last; encode_limited narrows and packs the pixels before libpng starts.
 */
#include "imaging/png.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <png.h>

#include "imaging/page_limits.h"

namespace zorvi::imaging {
namespace {

// libpng reports errors by jumping back to the frame that set png_jmpbuf. That frame and the library's
// frames between hold nothing with a destructor, so the jump skips no C++ clean-up.
struct PngContext {
    const std::uint8_t* input = nullptr;
    std::size_t input_size = 0;
    // Stays at or below input_size, which the subtraction in png_read_input relies on.
    std::size_t read_at = 0;
    std::vector<std::uint8_t>* output = nullptr;
    // Zero means no limit.
    std::size_t output_limit = 0;
    // Tells a stop at the limit, which is an answer, from an encoder failure.
    bool over_limit = false;
    char message[200] = {};
};

// libpng requires that its error handler does not return. The text is copied into the caller's
// context first, cut to 199 characters if longer, because the jump abandons the frames it may live
// in.
extern "C" void png_fail(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", text);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; after a warning the work goes on.
extern "C" void png_warn(png_structp, png_const_charp) {}

extern "C" void png_read_input(png_structp png, png_bytep out, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    // Comparing with what is left avoids a sum that could wrap. With 96 of 100 bytes read, a
    // request for 8 fails because 4 < 8.
    if (context->input_size - context->read_at < length) {
        png_error(png, "the file ends early");
    }
    std::memcpy(out, context->input + context->read_at, length);
    context->read_at += length;
}

extern "C" void png_write_output(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    // Checked before the bytes are appended, so the output never grows past the limit. With a
    // limit of 1000 and 990 bytes held, 10 more fit and 11 stop the encoder.
    if (context->output_limit != 0 && context->output->size() + length > context->output_limit) {
        // Must be set first, since png_error does not return.
        context->over_limit = true;
        png_error(png, "over the size limit");
    }
    context->output->insert(context->output->end(), data, data + length);
}

// A vector needs no flushing, but with a null function libpng would fall back to its stdio flush.
extern "C" void png_flush_output(png_structp) {}

// Points to objects that decode_png_page owns, so they outlive a jump out of decode_frame and are
// destroyed normally.
struct DecodeTarget {
    Raster* raster;
    std::vector<png_bytep>* rows;
    bool too_large;
};

// The row pointers lead into r.data, so it must not be resized again before the decode ends. For
// an Rgb raster 3 pixels wide, rows start at bytes 0, 9, 18 and so on.
void allocate_rows(DecodeTarget& target, std::size_t row_bytes) {
    Raster& r = *target.raster;
    r.data.resize(row_bytes * r.height);
    target.rows->resize(r.height);
    for (std::size_t y = 0; y < r.height; ++y) {
        (*target.rows)[y] = r.data.data() + y * row_bytes;
    }
}

// libpng allocates the length a chunk declares before reading it, and only warns about a chunk above its
// limit, so a header of a few bytes could make it allocate gigabytes. A chunk that claims more than the file
// holds could never be read whole; refusing it first bounds every chunk by the size of the file. That
// includes a chunk whose length and type are the file's last bytes, which libpng reads all the same.
[[nodiscard]] bool chunks_fit(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t signature_size = 8;
    constexpr std::size_t head_size = 8;    // length and type
    constexpr std::size_t frame_size = 12;  // length, type and CRC around the data
    std::size_t at = signature_size;
    // std::min keeps the subtraction from wrapping for a file shorter than the signature; the loop
    // is then skipped and libpng is left to reject the file.
    while (bytes.size() - std::min(bytes.size(), at) >= head_size) {
        const std::size_t left = bytes.size() - at;
        const std::uint32_t length = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                     std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // The first test keeps the subtraction in the second from wrapping. With 20 bytes left, a
        // chunk may declare at most 8.
        if (left < frame_size || length > left - frame_size) {
            return false;
        }
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) {
            return true;
        }
        at += frame_size + length;
    }
    // A missing IEND is not judged here: png_read_end later runs out of input and fails.
    return true;
}

// Accepts the two entries in either order; decode_frame records which index is white.
bool is_black_white_palette(png_structp png, png_infop info) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) == 0 || count != 2) {
        return false;
    }
    auto is = [](const png_color& c, int v) { return c.red == v && c.green == v && c.blue == v; };
    return (is(palette[0], 0) && is(palette[1], 255)) || (is(palette[0], 255) && is(palette[1], 0));
}

// Where entry i is gray i, the index already is the sample, so decode_frame can keep the bytes
// unexpanded.
bool is_gray_palette(png_structp png, png_infop info) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) == 0 || count != 256) {
        return false;
    }
    for (int i = 0; i < 256; ++i) {
        if (palette[i].red != i || palette[i].green != i || palette[i].blue != i) {
            return false;
        }
    }
    return true;
}

// Returns false both for a libpng error and for an oversized image; target->too_large tells them
// apart. For a black-and-white palette, palette_white receives the values of index 0 and index 1
// and then a 1 as a flag.
bool decode_frame(png_structp png, png_infop info, DecodeTarget* target, std::uint8_t* palette_white) {
    // Returns 0 when first called and nonzero when png_fail jumps back here, so this frame must
    // still be active during every libpng call that can fail.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_read_fn(png, png_get_error_ptr(png), png_read_input);
    png_read_info(png, info);
    Raster& r = *target->raster;
    r.width = png_get_image_width(png, info);
    r.height = png_get_image_height(png, info);
    // Tested before allocate_rows, so an oversized header costs no pixel memory.
    if (page_too_large(r.width, r.height)) {
        target->too_large = true;
        return false;
    }
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (color == PNG_COLOR_TYPE_GRAY && depth == 1) {
        r.kind = RasterKind::Bilevel;
        png_set_expand_gray_1_2_4_to_8(png);
    } else if (depth == 8 && (color == PNG_COLOR_TYPE_GRAY ||
                              (color == PNG_COLOR_TYPE_PALETTE && is_gray_palette(png, info)))) {
        r.kind = RasterKind::Gray;
    } else if (color == PNG_COLOR_TYPE_PALETTE && depth == 1 && is_black_white_palette(png, info)) {
        r.kind = RasterKind::Bilevel;
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &palette, &count);
        // Red alone is enough, as both entries are known to be pure black or pure white.
        palette_white[0] = palette[0].red;
        palette_white[1] = palette[1].red;
        palette_white[2] = 1;
        // Gives each 1-bit index a byte of its own, 0 or 1; decode_png_page maps it to black or
        // white afterwards.
        png_set_packing(png);
    } else {
        // The transformations together bring palettes, low depths, 16-bit samples, alpha and gray
        // to three 8-bit samples per pixel.
        r.kind = RasterKind::Rgb;
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    // Must follow the transformations and precede png_get_rowbytes, which otherwise reports the
    // row size of the file's own format.
    png_read_update_info(png, info);
    png_uint_32 x_ppu = 0, y_ppu = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x_ppu, &y_ppu, &unit) != 0 && unit == PNG_RESOLUTION_METER && x_ppu != 0) {
        // Metres to inches: 11811 pixels per metre give 299.9994 dpi. Only the horizontal value is
        // used.
        r.dpi = x_ppu * 0.0254;
    }
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    // Raster rows carry no padding, so any other row size would break the pixel addressing of
    // later stages.
    if (row_bytes != std::size_t{r.width} * bytes_per_pixel(r.kind)) {
        png_error(png, "unexpected row layout");
    }
    allocate_rows(*target, row_bytes);
    png_read_image(png, target->rows->data());
    // Reads on through IEND, so a file cut off after its pixels still fails.
    png_read_end(png, nullptr);
    return true;
}

bool read_header(png_structp png, png_infop info, ImageSize* size) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_read_fn(png, png_get_error_ptr(png), png_read_input);
    png_read_info(png, info);
    size->width = png_get_image_width(png, info);
    size->height = png_get_image_height(png, info);
    return true;
}

// Borrowed from encode_limited. For a Bilevel raster the rows come from `packed`, and the raster
// supplies only the header values.
struct EncodeSource {
    const Raster* raster;
    const std::vector<std::uint8_t>* packed;  // the rows of a Bilevel raster, one bit per pixel
};

bool encode_frame(png_structp png, png_infop info, const EncodeSource* source) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    const Raster& r = *source->raster;
    png_set_write_fn(png, png_get_error_ptr(png), png_write_output, png_flush_output);
    const bool bilevel = r.kind == RasterKind::Bilevel;
    const int color = r.kind == RasterKind::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, r.width, r.height, bilevel ? 1 : 8, color, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Rounds 300 dpi, 11811.02 pixels per metre, to 11811. The clamp keeps the conversion to 32
    // bits in range; a dpi of 0 is written as 0, which decode_frame ignores.
    const double ppm = std::clamp(std::round(r.dpi / 0.0254), 0.0, 4294967295.0);
    png_set_pHYs(png, info, static_cast<png_uint_32>(ppm), static_cast<png_uint_32>(ppm),
                 PNG_RESOLUTION_METER);
    // Speed matters more than the last few per cent: every raw page is encoded this way while a scan runs.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, bilevel ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    png_write_info(png, info);
    const std::uint8_t* base = bilevel ? source->packed->data() : r.data.data();
    // Must match the row size of pack_bits: 10 pixels take 2 bytes.
    const std::size_t row_bytes =
        bilevel ? (std::size_t{r.width} + 7) / 8 : std::size_t{r.width} * bytes_per_pixel(r.kind);
    for (std::size_t y = 0; y < r.height; ++y) {
        png_write_row(png, base + y * row_bytes);
    }
    png_write_end(png, info);
    return true;
}

// Has three outcomes: the file, an empty optional when the limit stopped the encoder, or an error
// sentence.
Result<std::optional<std::vector<std::uint8_t>>, std::string> encode_limited(const Raster& original,
                                                                             std::size_t limit) {
    const RasterKind narrowest = classify_raster(original);
    // One-channel pixels are packed or written as they are; only colour holding gray needs a copy.
    Raster converted;
    if (narrowest != original.kind && original.kind == RasterKind::Rgb) {
        converted = convert_raster(original, narrowest);
    }
    // `pixels` may still be of kind Gray while `narrowest` is Bilevel; pack_bits handles both, one
    // byte per pixel.
    const Raster& pixels = converted.data.empty() ? original : converted;
    std::vector<std::uint8_t> packed;
    if (narrowest == RasterKind::Bilevel) {
        packed = pack_bits(pixels, true);
    }
    // Carries the size, dpi and narrowest kind without copying the pixels, which are already in
    // `packed`.
    Raster header_only{{}, pixels.dpi, pixels.width, pixels.height, narrowest, pixels.source};
    const Raster& raster = narrowest == RasterKind::Bilevel ? header_only : pixels;
    std::vector<std::uint8_t> bytes;
    PngContext context;
    context.output = &bytes;
    context.output_limit = limit;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, png_fail, png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return fail(std::string("Could not encode the scanned page as PNG: out of memory"));
    }
    EncodeSource source{&raster, &packed};
    const bool ok = encode_frame(png, info, &source);
    png_destroy_write_struct(&png, &info);
    // Must come before the test of `ok`, which is false in this case too.
    if (context.over_limit) {
        return std::optional<std::vector<std::uint8_t>>();
    }
    if (!ok) {
        return fail(std::string("Could not encode the scanned page as PNG: ") + context.message);
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace

std::optional<ImageSize> read_png_size(std::span<const std::uint8_t> bytes) {
    PngContext context;
    context.input = bytes.data();
    context.input_size = bytes.size();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, png_fail, png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ImageSize size;
    // The size is read only if both structs exist; the destroy call below runs either way.
    const bool ok = info != nullptr && read_header(png, info, &size);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok) {
        return std::nullopt;
    }
    return size;
}

Result<Raster, std::string> decode_png_page(std::span<const std::uint8_t> bytes, double default_dpi) {
    Raster raster;
    raster.dpi = default_dpi;
    raster.source = RasterSource::FromPng;
    // Must run before libpng sees the bytes, since it bounds what the library may allocate.
    if (!chunks_fit(bytes)) {
        return fail(std::string(unreadable_page_prefix) + "a chunk runs past the end of the file");
    }
    std::vector<png_bytep> rows;
    DecodeTarget target{&raster, &rows, false};
    PngContext context;
    context.input = bytes.data();
    context.input_size = bytes.size();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, png_fail, png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(std::string(unreadable_page_prefix) + "out of memory");
    }
    png_set_chunk_malloc_max(png, 67108864);
    std::uint8_t palette_white[3] = {0, 255, 0};
    const bool ok = decode_frame(png, info, &target, palette_white);
    png_destroy_read_struct(&png, &info, nullptr);
    // Must come before the general failure, because no libpng error was raised and context.message
    // is empty.
    if (target.too_large) {
        return fail(std::string(page_too_large_text));
    }
    if (!ok) {
        return fail(std::string(unreadable_page_prefix) + context.message);
    }
    if (raster.kind == RasterKind::Bilevel) {
        const bool palette = palette_white[2] != 0;
        for (auto& v : raster.data) {
            // With white first in the palette, index 0 gives 255 and index 1 gives 0. Expanded
            // 1-bit gray is already 0 or 255.
            const std::uint8_t value = palette ? palette_white[v & 1] : v;
            v = value >= 128 ? 255 : 0;
        }
    }
    return raster;
}

Result<std::vector<std::uint8_t>, std::string> encode_png(const Raster& raster) {
    auto bytes = encode_limited(raster, 0);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // Limit 0 never sets over_limit, so a successful result holds a file and both dereferences are
    // valid.
    return std::move(**bytes);
}

Result<std::optional<std::vector<std::uint8_t>>, std::string> encode_png_within(const Raster& raster,
                                                                                std::size_t limit) {
    // A limit of 0 would mean unlimited, so it becomes 1, which no PNG file fits.
    return encode_limited(raster, limit == 0 ? 1 : limit);
}

}  // namespace zorvi::imaging

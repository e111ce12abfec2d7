/*
 * Decodes a TIFF held in memory by giving libtiff callbacks that read from a span in place of a
 * file. The decoder checks the size before it allocates, lets the library expand the image to four
 * bytes per pixel, and then packs that down to one or three. The callbacks share one MemoryInput,
 * whose position moves with reads and seeks.
 */
#include "imaging/tiff_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <variant>

#include <tiffio.h>

namespace zorvi::imaging {
namespace {

struct MemoryInput {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
};

tmsize_t input_read(thandle_t handle, void* out, tmsize_t size) {
    auto* in = static_cast<MemoryInput*>(handle);
    // A seek may leave the position past the end; nothing is available there, and the read returns
    // 0 bytes.
    const auto available = in->position < in->data.size() ? in->data.size() - in->position : 0;
    const auto n = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(size));
    std::memcpy(out, in->data.data() + in->position, n);
    in->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t input_write(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t input_seek(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(handle);
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->position : in->data.size();
    // Offsets are unsigned, so a step backwards arrives as a huge number and comes out right by
    // wrapping: position 100 plus the wrapped form of -20 is 80.
    in->position = base + offset;
    return in->position;
}

int input_close(thandle_t) {
    return 0;
}
toff_t input_size(thandle_t handle) {
    return static_cast<MemoryInput*>(handle)->data.size();
}
int input_map(thandle_t, void**, toff_t*) {
    return 0;
}
void input_unmap(thandle_t, void*, toff_t) {}

// Returning nonzero marks the message as handled, so libtiff does not pass it on to its global
// handlers.
int ignore_message(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

bool is_gray(TIFF* tif) {
    std::uint16_t photometric = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 1;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    const bool gray_photometric =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    // Accepts one sample without extras, or two of which one is declared extra. A 1-bit page is
    // not gray by this test and comes out as three bytes per pixel.
    return gray_photometric && (bits == 8 || bits == 16) && samples == 1 + extra_count && extra_count <= 1;
}

}  // namespace

Result<TiffImage, std::monostate> decode_tiff_first_image(std::span<const std::uint8_t> bytes) {
    // Declared before the handle so that it is destroyed after it, since closing still goes
    // through the callbacks.
    MemoryInput input{bytes};
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
    // This caps each single allocation inside the library; the size of the decoded pixels is
    // checked separately further down.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_tiff_decode_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ignore_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_message, nullptr);
    // The m in the mode turns off memory mapping, so data arrives through input_read.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("page", "rm", &input, input_read, input_write,
                                                            input_seek, input_close, input_size, input_map,
                                                            input_unmap, options.get()));
    if (!tif) {
        return fail(std::monostate{});
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        return fail(std::monostate{});
    }
    // The library decodes into four bytes a pixel, so that buffer is what the limit has to cover.
    const std::uint64_t rgba_bytes = std::uint64_t{width} * height * 4;
    char message[1024] = {};
    // A page of 10000 by 13000 needs 520000000 bytes and passes; 12000 by 12000 needs 576000000
    // and is refused before the pixel buffer exists. The library requires the message buffer, but
    // its text is dropped because failures carry no description.
    if (rgba_bytes > max_tiff_decode_bytes || TIFFRGBAImageOK(tif.get(), message) != 1) {
        return fail(std::monostate{});
    }
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height);
    // The orientation is requested explicitly because the library's plain call puts the bottom row
    // first.
    if (TIFFReadRGBAImageOriented(tif.get(), width, height, rgba.data(), ORIENTATION_TOPLEFT, 0) != 1) {
        return fail(std::monostate{});
    }
    TiffImage image;
    image.width = width;
    image.height = height;
    image.gray = is_gray(tif.get());
    image.pixels.reserve(rgba.size() * (image.gray ? 1 : 3));
    for (const std::uint32_t pixel : rgba) {
        // For a gray image the library sets red, green and blue alike, so red alone is the
        // luminance.
        image.pixels.push_back(static_cast<std::uint8_t>(TIFFGetR(pixel)));
        if (!image.gray) {
            image.pixels.push_back(static_cast<std::uint8_t>(TIFFGetG(pixel)));
            image.pixels.push_back(static_cast<std::uint8_t>(TIFFGetB(pixel)));
        }
    }
    return image;
}

}  // namespace zorvi::imaging

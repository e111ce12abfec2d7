/*
 * Uses libtiff purely as a strip coder. encode_strips opens a TIFF for writing on a MemoryFile,
 * sets the layout, passes in the raw rows strip by strip and copies each coded strip back out of
 * the buffer. The file the library builds around the strips is thrown away. Callbacks and the
 * error handler share that MemoryFile, through which the library's own message reaches the caller.
 */
#include "imaging/tiff_strips.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

namespace zorvi::imaging {
namespace {

// The library writes a whole file; it goes to memory, and only the coded strips are taken from it.
struct MemoryFile {
    std::vector<std::uint8_t> data;
    std::uint64_t position = 0;
    std::string error;
};

tmsize_t memory_read(thandle_t handle, void* out, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(handle);
    const auto available = f->position < f->data.size() ? f->data.size() - f->position : 0;
    const auto n = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(size));
    std::memcpy(out, f->data.data() + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void* in, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(handle);
    const auto n = static_cast<std::uint64_t>(size);
    // Grows only when the write passes the end, so going back to patch earlier bytes keeps what
    // follows them. After a seek past the end the gap is filled with zeros.
    if (f->data.size() < f->position + n) {
        f->data.resize(f->position + n);
    }
    std::memcpy(f->data.data() + f->position, in, n);
    f->position += n;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(handle);
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->data.size();
    // A negative step arrives as a large unsigned offset and wraps to the right position.
    f->position = base + offset;
    return f->position;
}

int memory_close(thandle_t) {
    return 0;
}
toff_t memory_size(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->data.size();
}
int memory_map(thandle_t, void**, toff_t*) {
    return 0;
}
void memory_unmap(thandle_t, void*, toff_t) {}

// libtiff hands over its own printf format with the arguments that go with it.
[[gnu::format(printf, 4, 0)]] int keep_error(TIFF*, void* user, const char*, const char* format,
                                             va_list args) {
    char text[256];
    // Cuts a message off after 255 characters and always terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    auto* f = static_cast<MemoryFile*>(user);
    // The first message is kept, so follow-on errors do not hide the cause.
    if (f->error.empty()) {
        f->error = text;
    }
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    // TIFFCleanup releases the handle without calling the close callback, which has nothing to do
    // here.
    void operator()(TIFF* tif) const { TIFFCleanup(tif); }
};

}  // namespace

Result<std::vector<std::vector<std::uint8_t>>, std::string> encode_strips(std::span<const std::uint8_t> rows,
                                                                          const StripLayout& layout,
                                                                          StripCoding coding) {
    // Must outlive the handle, because releasing a handle opened for writing can still write
    // through the callbacks. Declaration order ensures this.
    MemoryFile file;
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &file);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("page", "w", &file, memory_read, memory_write,
                                                            memory_seek, memory_close, memory_size,
                                                            memory_map, memory_unmap, options.get()));
    // Looks at the error when called, not when defined, and uses the fallback if the library left
    // no message.
    auto failure = [&file](const char* fallback) {
        return fail(file.error.empty() ? std::string(fallback) : file.error);
    };
    if (!tif) {
        return failure("the encoder could not start");
    }
    TIFF* t = tif.get();
    // The layout has to be complete before the first strip, since libtiff refuses to change such
    // fields once writing has begun.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits_per_sample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.samples_per_pixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip);
    TIFFSetField(t, TIFFTAG_COMPRESSION,
                 coding == StripCoding::Group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    // Has to match how the caller laid out the rows: one-bit rows are padded to whole bytes, so
    // width 2481 takes 311 bytes, while 8-bit rows have no padding.
    const std::size_t row_bytes = layout.bits_per_sample == 1
                                      ? (std::size_t{layout.width} + 7) / 8
                                      : std::size_t{layout.width} * layout.samples_per_pixel;
    // Rounds up so that a partial last strip counts. A height of 3508 at 211 rows per strip gives
    // 17 strips, the last with 132 rows.
    const std::uint32_t strips = (layout.height + layout.rows_per_strip - 1) / layout.rows_per_strip;
    std::vector<std::vector<std::uint8_t>> coded;
    coded.reserve(strips);
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::size_t first = std::size_t{s} * layout.rows_per_strip;
        const std::size_t count = std::min<std::size_t>(layout.rows_per_strip, layout.height - first);
        const std::size_t bytes = count * row_bytes;
        const std::size_t start = first * row_bytes;
        // Checked for each strip, because the library would read past the span if the layout
        // claimed more rows than were passed in.
        if (rows.size() < start + bytes) {
            return fail(std::string("the page has fewer rows than its size says"));
        }
        // The library takes a non-const pointer, hence the cast.
        if (TIFFWriteEncodedStrip(t, s, const_cast<std::uint8_t*>(rows.data() + start),
                                  static_cast<tmsize_t>(bytes)) < 0) {
            return failure("a strip could not be coded");
        }
        // The strip is already in the buffer when the call above returns, so its place can be
        // looked up at once, without finishing the file.
        const std::uint64_t offset = TIFFGetStrileOffset(t, s);
        const std::uint64_t length = TIFFGetStrileByteCount(t, s);
        // Subtracting after the first test avoids the sum of offset and length, which could
        // overflow.
        if (offset > file.data.size() || file.data.size() - offset < length) {
            return failure("a coded strip went missing");
        }
        // A copy is needed, as later strips can make the buffer reallocate and it is gone when the
        // function returns.
        coded.emplace_back(file.data.begin() + static_cast<std::ptrdiff_t>(offset),
                           file.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    return coded;
}

}  // namespace zorvi::imaging

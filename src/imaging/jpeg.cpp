/*
 * Turns JPEG bytes into rasters and back through the JPEG library, and reads a file's density with
 * a marker parser of its own. The public functions that use the library own its struct and the
 * vectors, and call an inner function that runs setjmp first; a library error jumps back there and
 * returns false, after which the outer function destroys the struct and builds the result.
 * Decoding takes its pixels from the library but its resolution from probe_jpeg, which needs no
 * library state.
 */
#include "imaging/jpeg.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "imaging/page_limits.h"

namespace zorvi::imaging {
namespace {

// The library reports errors by calling a function that must not return. It jumps back to the frame that
// called into the library; the frames between are the library's own C code and the frame with setjmp
// holds nothing with a destructor, so the jump skips no C++ clean-up. Warnings end the work too: the
// library only warns about damaged or truncated data and would otherwise hand back a grey half page.
struct JpegFailure {
    // Must stay the first member: the library holds only a pointer to the manager, and jpeg_fail
    // casts that back to the whole JpegFailure.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void jpeg_fail(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    info->err->format_message(info, failure->message);
    std::longjmp(failure->jump, 1);
}

extern "C" void jpeg_message(j_common_ptr info, int level) {
    // Negative levels are warnings; levels from 0 up are trace messages and are dropped.
    if (level < 0) {
        jpeg_fail(info);
    }
}

void install_failure(JpegFailure& failure) {
    // Fills in all the callbacks, so the two replacements have to come after it.
    jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_message;
    failure.message[0] = '\0';
}

// Where decoded rows go; filled in by the decoding frame once the header is known.
struct DecodeTarget {
    // Points to a vector owned by decode_jpeg_page, outside the setjmp frame, so a jump cannot
    // skip its destructor.
    std::vector<std::uint8_t>* pixels;
    // One row of four-component pixels, for CMYK and YCCK files.
    std::vector<std::uint8_t>* ink_row;
    std::uint32_t width;
    std::uint32_t height;
    bool gray;
    bool too_large;
};

// One ink value scaled by another, both out of 255, rounded.
std::uint8_t scaled(unsigned a, unsigned b) {
    // Adding 127 before dividing rounds to the nearest value: 200 scaled by 128 is 25727 / 255,
    // which gives 100.
    return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// A row of CMYK pixels as RGB. Files with the Adobe marker store the inks inverted, as the programs that
// write CMYK JPEG files do; others store them as they are.
void ink_to_rgb(const std::uint8_t* ink, std::uint8_t* rgb, std::size_t width, bool inverted) {
    for (std::size_t x = 0; x < width; ++x, ink += 4, rgb += 3) {
        // Both branches turn ink into the light it leaves, 255 meaning no ink; a channel is its
        // own light scaled by that of black. A plain cyan of 55 and black of 127 become 200 and
        // 128, so red is 100.
        const unsigned k = inverted ? ink[3] : 255U - ink[3];
        for (int i = 0; i < 3; ++i) {
            rgb[i] = scaled(inverted ? ink[i] : 255U - ink[i], k);
        }
    }
}

void reserve_pixels(DecodeTarget& target, std::size_t bytes) {
    // Sets the size, not just the capacity, since the rows are written through data().
    target.pixels->resize(bytes);
}

bool decode_frame(jpeg_decompress_struct* d, JpegFailure* failure, const std::uint8_t* data, std::size_t size,
                  DecodeTarget* target) {
    // Has to run before the first library call here that can fail. After a jump it returns 1, and
    // failure->message is already filled.
    if (setjmp(failure->jump) != 0) {
        return false;
    }
    jpeg_mem_src(d, data, static_cast<unsigned long>(size));
    jpeg_read_header(d, TRUE);
    // Sits between the header and jpeg_start_decompress, so an oversized header costs neither the
    // library's working buffers nor the pixel vector. The flag tells this case from a library
    // error.
    if (page_too_large(d->image_width, d->image_height)) {
        target->too_large = true;
        return false;
    }
    target->gray = d->num_components == 1;
    // The library turns YCCK into CMYK but neither into RGB; that last step is done here.
    const bool inks = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
    d->out_color_space = target->gray ? JCS_GRAYSCALE : (inks ? JCS_CMYK : JCS_RGB);
    jpeg_start_decompress(d);
    target->width = d->output_width;
    target->height = d->output_height;
    const std::size_t row_bytes = static_cast<std::size_t>(d->output_width) * (target->gray ? 1 : 3);
    reserve_pixels(*target, row_bytes * d->output_height);
    if (inks) {
        target->ink_row->resize(static_cast<std::size_t>(d->output_width) * 4);
    }
    // output_scanline counts the rows delivered and so is the index of the next one; the read call
    // moves it on. Grey and RGB rows land straight in the raster, ink rows pass through ink_row.
    while (d->output_scanline < d->output_height) {
        std::uint8_t* out = target->pixels->data() + row_bytes * d->output_scanline;
        JSAMPROW row = inks ? target->ink_row->data() : out;
        jpeg_read_scanlines(d, &row, 1);
        if (inks) {
            ink_to_rgb(row, out, d->output_width, d->saw_Adobe_marker != FALSE);
        }
    }
    // Reads on to the end-of-image marker, so damage after the last row still fails the page.
    jpeg_finish_decompress(d);
    return true;
}

bool read_header(jpeg_decompress_struct* d, JpegFailure* failure, const std::uint8_t* data,
                 std::size_t size) {
    if (setjmp(failure->jump) != 0) {
        return false;
    }
    jpeg_mem_src(d, data, static_cast<unsigned long>(size));
    return jpeg_read_header(d, TRUE) == JPEG_HEADER_OK;
}

struct EncodeSource {
    const Raster* raster;
    std::uint8_t* row_buffer;  // width x 3 bytes, for rasters that are not Rgb
};

bool encode_frame(jpeg_compress_struct* c, JpegFailure* failure, const EncodeSource* source, int quality,
                  unsigned char** out, unsigned long* out_size) {
    if (setjmp(failure->jump) != 0) {
        return false;
    }
    const Raster& r = *source->raster;
    jpeg_mem_dest(c, out, out_size);
    c->image_width = r.width;
    c->image_height = r.height;
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    // Picks its defaults from in_color_space, so that is set before it; sampling, density and JFIF
    // version are set after it, as this call would overwrite them.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    // The default stores colour at half resolution in both directions; 1x1 throughout keeps it at
    // full resolution.
    for (int i = 0; i < c->num_components; ++i) {
        c->comp_info[i].h_samp_factor = 1;
        c->comp_info[i].v_samp_factor = 1;
    }
    c->write_JFIF_header = TRUE;
    c->JFIF_major_version = 1;
    c->JFIF_minor_version = 2;
    c->density_unit = 1;
    // The density fields have 16 bits and should not be 0: 299.7 is stored as 300, 0 as 1 and
    // 70000 as 65535.
    const double density = std::clamp(std::round(r.dpi), 1.0, 65535.0);
    c->X_density = static_cast<UINT16>(density);
    c->Y_density = static_cast<UINT16>(density);
    jpeg_start_compress(c, TRUE);
    const bool rgb = r.kind == RasterKind::Rgb;
    while (c->next_scanline < c->image_height) {
        const std::size_t y = c->next_scanline;
        JSAMPROW row;
        if (rgb) {
            // The library takes a non-const row but only reads it when compressing.
            row = const_cast<JSAMPROW>(r.data.data() + y * r.width * 3);
        } else {
            // Other kinds are read as one byte a pixel, repeated in three channels because the
            // encoder was told to expect RGB.
            const std::uint8_t* in = r.data.data() + y * r.width;
            for (std::size_t x = 0; x < r.width; ++x) {
                source->row_buffer[3 * x] = source->row_buffer[3 * x + 1] = source->row_buffer[3 * x + 2] =
                    in[x];
            }
            row = source->row_buffer;
        }
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t read32(const std::uint8_t* p, bool little) {
    // Bytes are widened before the shift, since 128 or more shifted left by 24 does not fit an
    // int.
    return little ? (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0])
                  : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
}

std::uint16_t read16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[1] << 8 | p[0]) : be16(p);
}

void read_jfif(std::span<const std::uint8_t> d, JpegProbe& probe) {
    if (std::memcmp(d.data(), "JFIF", 5) != 0) {
        return;
    }
    probe.has_jfif = true;
    const std::uint8_t units = d[7];
    const double x = be16(d.data() + 8);
    const double y = be16(d.data() + 10);
    // Unit 0 means a bare aspect ratio, so a pair such as 1:1 is ignored; only values above 10 on
    // both axes are taken as dots per inch.
    if (units == 1 || (units == 0 && x > 10 && y > 10)) {
        probe.x_density = x;
        probe.y_density = y;
    } else if (units == 2) {
        // Dots per centimetre: 118 becomes 299.72 dots per inch.
        probe.x_density = x * 2.54;
        probe.y_density = y * 2.54;
    }
}

// A resolution rational whose value lies inside the segment and whose denominator is not 0; else absent.
std::optional<double> exif_rational(std::span<const std::uint8_t> tiff, std::uint32_t offset, bool little) {
    // Testing the offset first keeps the subtraction from wrapping, and offset + 8 could overflow
    // 32 bits.
    if (offset > tiff.size() || tiff.size() - offset < 8) {
        return std::nullopt;
    }
    const std::uint32_t num = read32(tiff.data() + offset, little);
    const std::uint32_t den = read32(tiff.data() + offset + 4, little);
    if (den == 0) {
        return std::nullopt;
    }
    return static_cast<double>(num) / den;
}

void read_exif(std::span<const std::uint8_t> d, JpegProbe& probe) {
    if (std::memcmp(d.data(), "Exif\0\0", 6) != 0) {
        return;
    }
    const auto tiff = d.subspan(6);
    if (tiff.size() < 8) {
        return;
    }
    // Anything but "II" is read as big-endian; the 42 of the TIFF header must then match in that
    // order.
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (read16(tiff.data() + 2, little) != 42) {
        return;
    }
    const std::uint32_t ifd = read32(tiff.data() + 4, little);
    if (ifd > tiff.size() || tiff.size() - ifd < 2) {
        return;
    }
    const std::uint32_t count = read16(tiff.data() + ifd, little);
    std::optional<double> x, y;
    // Inches, the TIFF default when tag 296 is absent.
    std::uint16_t unit = 2;
    std::uint32_t read = 0;
    // An entry has 12 bytes, with the tag first and the value or its offset at byte 8. The loop
    // also stops where an entry would pass the segment's end, which leaves read below count.
    for (std::size_t at = ifd + 2; read < count && at + 12 <= tiff.size(); at += 12, ++read) {
        const std::uint8_t* e = tiff.data() + at;
        const std::uint16_t tag = read16(e, little);
        if (tag == 282) {
            x = exif_rational(tiff, read32(e + 8, little), little);
        } else if (tag == 283) {
            y = exif_rational(tiff, read32(e + 8, little), little);
        } else if (tag == 296) {
            unit = read16(e + 8, little);
        }
    }
    probe.has_exif = true;
    // The directory must be complete and give both axes; otherwise a density found earlier, say in
    // a JFIF segment, stays in place.
    if (read == count && x && y && *x > 0 && *y > 0) {
        const double scale = unit == 3 ? 2.54 : 1.0;
        probe.x_density = *x * scale;
        probe.y_density = *y * scale;
    }
}

}  // namespace

// Walks the segments up to the baseline frame, marker C0, which alone ends the walk with a result.
// A later density segment overwrites an earlier one.
std::optional<JpegProbe> probe_jpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return std::nullopt;
    }
    JpegProbe probe;
    std::size_t at = 2;
    while (true) {
        if (at + 4 > bytes.size() || bytes[at] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = bytes[at + 1];
        const std::size_t length = be16(bytes.data() + at + 2);
        // The length counts its own two bytes but not the marker. The check above guarantees four
        // bytes from `at`, so the subtraction cannot wrap.
        if (length <= 2 || bytes.size() - at - 2 < length) {
            return std::nullopt;
        }
        const auto data = bytes.subspan(at + 4, length - 2);
        // More than 13 means at least 12 data bytes, which covers the fixed offsets both readers
        // use before any check of their own.
        if (marker == 0xE0 && length > 13) {
            read_jfif(data, probe);
        } else if (marker == 0xE1 && length > 13) {
            read_exif(data, probe);
        } else if (marker == 0xC0 && length > 7) {
            // Byte 0 is the sample precision, and height comes before width.
            probe.height = be16(data.data() + 1);
            probe.width = be16(data.data() + 3);
            probe.components = data[5];
            return probe;
        }
        // A segment at 2 with length 16 puts the next marker at 20.
        at += 2 + length;
    }
}

std::optional<ImageSize> read_jpeg_size(std::span<const std::uint8_t> bytes) {
    JpegFailure failure;
    install_failure(failure);
    jpeg_decompress_struct d;
    d.err = &failure.manager;
    jpeg_create_decompress(&d);
    const bool ok = read_header(&d, &failure, bytes.data(), bytes.size());
    // jpeg_create_decompress clears the struct, so these fields hold 0 rather than garbage if the
    // header could not be read.
    const ImageSize size{d.image_width, d.image_height};
    jpeg_destroy_decompress(&d);
    if (!ok) {
        return std::nullopt;
    }
    return size;
}

Result<Raster, std::string> decode_jpeg_page(std::span<const std::uint8_t> bytes, double default_dpi) {
    Raster raster;
    std::vector<std::uint8_t> ink_row;
    DecodeTarget target{&raster.data, &ink_row, 0, 0, false, false};
    JpegFailure failure;
    install_failure(failure);
    jpeg_decompress_struct d;
    d.err = &failure.manager;
    jpeg_create_decompress(&d);
    const bool ok = decode_frame(&d, &failure, bytes.data(), bytes.size(), &target);
    // Needed on failure too, as a jump leaves the library's memory allocated.
    jpeg_destroy_decompress(&d);
    // Comes before the test of ok: a page that is too large also returns false, but with an empty
    // message.
    if (target.too_large) {
        return fail(std::string(page_too_large_text));
    }
    if (!ok) {
        return fail(std::string(unreadable_page_prefix) + failure.message);
    }
    raster.width = target.width;
    raster.height = target.height;
    raster.kind = target.gray ? RasterKind::Gray : RasterKind::Rgb;
    raster.source = RasterSource::FromJpeg;
    const auto probe = probe_jpeg(bytes);
    // Both axes must be positive, yet only the horizontal density is kept.
    raster.dpi = probe && probe->x_density > 0 && probe->y_density > 0 ? probe->x_density : default_dpi;
    return raster;
}

Result<std::vector<std::uint8_t>, std::string> encode_jpeg(const Raster& raster, int quality) {
    const int q = quality == 0 ? 1 : std::min(quality, 100);
    // Empty for Rgb, whose rows go to the library without a copy.
    std::vector<std::uint8_t> row_buffer(raster.kind == RasterKind::Rgb ? 0 : std::size_t{raster.width} * 3);
    EncodeSource source{&raster, row_buffer.data()};
    JpegFailure failure;
    install_failure(failure);
    jpeg_compress_struct c;
    c.err = &failure.manager;
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const bool ok = encode_frame(&c, &failure, &source, q, &out, &out_size);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> bytes;
    if (ok) {
        bytes.assign(out, out + out_size);
    }
    // The library allocated this with malloc, so it takes free, and only after the bytes are
    // copied.
    std::free(out);
    if (!ok) {
        return fail(std::string("Could not encode the scanned page as JPEG: ") + failure.message);
    }
    return bytes;
}

}  // namespace zorvi::imaging

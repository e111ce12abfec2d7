/*
 * Turns prepared pages into a PDF written piece by piece to a ByteOutput. pdf_image picks the
 * encoding of a page, and PdfWriter wraps the result in three objects: page, picture and drawing.
 * The calls run start, add_page for each page, then finish, which writes the page tree, catalogue
 * and cross-reference table. They share position_, the count of bytes written, and offsets_, where
 * object n has its offset at index n - 1.
 */
#include "imaging/pdf.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

#include "imaging/jbig2.h"
#include "imaging/jpeg.h"
#include "imaging/rotation.h"

namespace zorvi::imaging {
namespace {

constexpr PageSize a4{8268, 11693};
constexpr PageSize a5{5827, 8268};

// Paper size in inches; A4 and A5 are millimetre sizes whose mil values are rounded, so they use the exact
// inch values and point sizes.
struct PaperInches {
    double width;
    double height;
    double width_points;
    double height_points;
};

// For A4 the mil value would give a width of 595.296 points instead of 595.2756. Other sizes are
// plain arithmetic: 8500 mils are 8.5 inches and 612 points.
PaperInches paper_inches(PageSize paper) {
    if (paper == a4) {
        return {8.267716535433072, 11.692913385826772, 595.2755905511812, 841.8897637795276};
    }
    if (paper == a5) {
        return {5.826771653543307, 8.267716535433072, 419.5275590551181, 595.2755905511812};
    }
    const double w = paper.width_mils / 1000.0, h = paper.height_mils / 1000.0;
    return {w, h, w * 72, h * 72};
}

double round_thousandths(double v) {
    return std::nearbyint(v * 1000) / 1000;
}

Result<std::vector<std::uint8_t>, std::string> deflate(const std::vector<std::uint8_t>& data) {
    // An upper bound for the compressed size, so compress2 has room. It takes size as the capacity
    // and returns the true length in it, hence the resize below.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    const int status = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    if (status != Z_OK) {
        return fail(std::string("Could not encode the scanned page as PDF: ") + zError(status));
    }
    out.resize(size);
    return out;
}

}  // namespace

// Fixed notation, because PDF numbers may not have an exponent. The zeros go before the point, so
// 612.0000 becomes 612, and 100.0000 keeps the zeros left of its point.
std::string pdf_number(double value) {
    std::string text = fmt::format("{:.4f}", value);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::pair<double, double> page_size_points(std::uint32_t width, std::uint32_t height, double dpi,
                                           std::optional<PageSize> paper) {
    double scale = 72 / dpi;
    // A dpi of 0 makes the scale infinite; 0.75 treats the page as 96 dpi.
    if (std::isinf(scale)) {
        scale = 0.75;
    }
    double pw = width * scale, ph = height * scale;
    if (paper) {
        const PaperInches inches = paper_inches(*paper);
        // The paper counts only if the dpi it implies is within 1 of the stated one on both axes.
        // 2480 x 3508 pixels at 300 dpi imply 299.96 and 300.01 on A4, so the page becomes 595.276
        // x 841.89 points instead of 595.2 x 841.92.
        if (std::abs(dpi - width / inches.width) <= 1 && std::abs(dpi - height / inches.height) <= 1) {
            pw = inches.width_points;
            ph = inches.height_points;
        }
    }
    return {round_thousandths(pw), round_thousandths(ph)};
}

Result<PdfImage, std::string> pdf_image(PreparedPage page, int quality) {
    // An unrotated baseline JPEG goes in byte for byte, which avoids a second lossy pass.
    // One-component files go on to be classified, as they may fit the bilevel coding. A file
    // without a density keeps dpi 0, which page_size_points handles.
    if (!page.rotate && page.storage == PageStorage::Jpeg) {
        if (const auto probe = probe_jpeg(page.data); probe && probe->components > 1) {
            return PdfImage{
                page.data, "DCTDecode", "DeviceRGB", probe->x_density, probe->width, probe->height, 8};
        }
    }
    auto raster = load_raster(std::move(page));
    if (!raster) {
        return fail(std::move(raster.error()));
    }
    PdfImage image{{}, "", "DeviceRGB", raster->dpi, raster->width, raster->height, 8};
    // Judged separately from raster->kind, so a raster stored as another kind can still be coded
    // as bilevel after conversion.
    const RasterKind kind = classify_raster(*raster);
    if (kind == RasterKind::Bilevel) {
        image.data = encode_jbig2(
            raster->kind == RasterKind::Bilevel ? *raster : convert_raster(*raster, RasterKind::Bilevel));
        image.filter = "JBIG2Decode";
        image.color_space = "DeviceGray";
        image.bits_per_component = 1;
    } else if (raster->source == RasterSource::FromPng) {
        auto packed = deflate(to_rgb(*raster));
        if (!packed) {
            return fail(std::move(packed.error()));
        }
        image.data = std::move(*packed);
        image.filter = "FlateDecode";
    } else {
        auto jpeg = encode_jpeg(*raster, quality);
        if (!jpeg) {
            return fail(std::move(jpeg.error()));
        }
        image.data = std::move(*jpeg);
        image.filter = "DCTDecode";
    }
    return image;
}

Result<PdfWriter, std::string> PdfWriter::start(ByteOutput& out, std::optional<PageSize> paper) {
    PdfWriter writer(out, paper);
    // JBIG2Decode needs PDF 1.4. The comment line of bytes above 127 marks the file as binary for
    // programs that would otherwise treat it as text.
    if (auto written = writer.put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"); !written) {
        return fail(std::move(written.error()));
    }
    return writer;
}

Result<void, std::string> PdfWriter::put(std::string_view text) {
    auto written = out_->write(text);
    // Advances only on success, so that position_ stays usable as an object offset.
    if (written) {
        position_ += text.size();
    }
    return written;
}

Result<void, std::string> PdfWriter::put_object(std::uint32_t number, const std::string& dictionary,
                                                const std::vector<std::uint8_t>* stream) {
    // The slot must already exist, and the offset is taken before the first byte of the object
    // goes out.
    offsets_[number - 1] = position_;
    if (auto w = put(fmt::format("{} 0 obj\n{}\n", number, dictionary)); !w) {
        return w;
    }
    if (stream != nullptr) {
        if (auto w = put("stream\n"); !w) {
            return w;
        }
        if (auto w = out_->write(*stream); !w) {
            return w;
        }
        // The stream bypasses put, so its bytes are counted here. The line break before endstream
        // is not part of the dictionary's Length.
        position_ += stream->size();
        if (auto w = put("\nendstream\n"); !w) {
            return w;
        }
    }
    return put("endobj\n");
}

Result<void, std::string> PdfWriter::write_page(const PdfImage& image) {
    // Reserves three numbers at once, since the page refers to the other two: with two slots in
    // use the page is 3, the picture 4 and the drawing 5.
    const auto first = static_cast<std::uint32_t>(offsets_.size());
    offsets_.insert(offsets_.end(), 3, 0);
    const std::uint32_t page = first + 1, picture = first + 2, content = first + 3;
    const auto [pw, ph] = page_size_points(image.width, image.height, image.dpi, paper_);
    const std::string w = pdf_number(pw), h = pdf_number(ph);
    const std::string picture_dictionary = fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /{} /BitsPerComponent {} "
        "/Interpolate true /Filter /{} /Length {} >>",
        image.width, image.height, image.color_space, image.bits_per_component, image.filter,
        image.data.size());
    // PDF draws an image into a unit square; the matrix stretches it to the full page.
    const std::string drawing = fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", w, h);
    const std::vector<std::uint8_t> drawing_bytes(drawing.begin(), drawing.end());
    if (auto r = put_object(picture, picture_dictionary, &image.data); !r) {
        return r;
    }
    if (auto r = put_object(content, fmt::format("<< /Length {} >>", drawing.size()), &drawing_bytes); !r) {
        return r;
    }
    const std::string page_dictionary = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} 0 R >> >> "
        "/Contents {} 0 R >>",
        w, h, picture, content);
    if (auto r = put_object(page, page_dictionary, nullptr); !r) {
        return r;
    }
    // Recorded only once all three objects are written, so finish lists no partial page.
    page_ids_.push_back(page);
    return out_->flush();
}

Result<void, std::string> PdfWriter::add_page(const PdfImage& image) {
    if (damage_) {
        return fail(*damage_);
    }
    const std::size_t objects = offsets_.size(), pages = page_ids_.size();
    const std::uint64_t position = position_;
    auto written = write_page(image);
    if (written) {
        return written;
    }
    // Takes back the numbers, page entry and position of the failed page, so that the next page
    // reuses them and the earlier ones stay valid.
    offsets_.resize(objects);
    page_ids_.resize(pages);
    position_ = position;
    if (auto cut = out_->truncate(position); !cut) {
        // The output may still hold part of a page, so later calls to add_page and finish fail
        // with this error.
        damage_ = cut.error();
    }
    return written;
}

Result<void, std::string> PdfWriter::finish() {
    if (damage_) {
        return fail(*damage_);
    }
    std::string kids;
    for (const std::uint32_t id : page_ids_) {
        kids += fmt::format("{}{} 0 R", kids.empty() ? "" : " ", id);
    }
    // Objects 2 and 1 come last because the list of pages is known only now; pages already name 2
    // as their parent, and the table lets objects stand in any order.
    if (auto r = put_object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_ids_.size()),
                            nullptr);
        !r) {
        return r;
    }
    if (auto r = put_object(1, "<< /Type /Catalog /Pages 2 0 R >>", nullptr); !r) {
        return r;
    }
    offsets_.push_back(0);
    const auto info = static_cast<std::uint32_t>(offsets_.size());
    if (auto r = put_object(info, "<< /Producer (Zorvi) >>", nullptr); !r) {
        return r;
    }
    const std::uint64_t table = position_;
    // One more than the highest object number, as the table also counts the free entry 0.
    const std::size_t size = offsets_.size() + 1;
    std::string tail = fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
    for (const std::uint64_t offset : offsets_) {
        // An entry must be exactly 20 bytes, which the space before the line break completes.
        tail += fmt::format("{:010} 00000 n \n", offset);
    }
    tail += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n", size,
                        info, table);
    if (auto r = put(tail); !r) {
        return r;
    }
    return out_->flush();
}

Result<std::vector<std::uint8_t>, std::string> one_page_pdf(const PdfImage& image,
                                                            std::optional<PageSize> paper) {
    MemoryOutput memory;
    auto writer = PdfWriter::start(memory, paper);
    if (!writer) {
        return fail(std::move(writer.error()));
    }
    if (auto r = writer->add_page(image); !r) {
        return fail(std::move(r.error()));
    }
    if (auto r = writer->finish(); !r) {
        return fail(std::move(r.error()));
    }
    // The bytes are moved out only after finish has written the trailer.
    return std::move(memory.bytes());
}

}  // namespace zorvi::imaging

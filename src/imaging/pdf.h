// PDF 1.4 documents of one full-page image per page, byte for byte in one fixed object layout: catalog 1,
// page tree 2, then page, image and content stream for each page, and the information object last. A
// multi-page document streams into a ByteOutput page by page; a one-page document is built in memory the
// same way. One thread per writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "imaging/byte_output.h"
#include "imaging/paper_size.h"
#include "imaging/prepared_page.h"

namespace zorvi::imaging {

struct PdfImage {
    std::vector<std::uint8_t> data;
    std::string filter;       // DCTDecode, FlateDecode or JBIG2Decode
    std::string color_space;  // DeviceRGB or DeviceGray
    double dpi = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits_per_component = 8;
};

// The number with four decimals, trailing zeros and then a trailing point removed.
[[nodiscard]] std::string pdf_number(double value);

// The page's width and height in points: the image at its dpi, or the paper's own size when the image
// fills that paper to within one dot per inch; rounded to three decimals.
[[nodiscard]] std::pair<double, double> page_size_points(std::uint32_t width, std::uint32_t height,
                                                         double dpi, std::optional<PageSize> paper);

// The page's image: an unrotated colour JPEG as it is, JBIG2 for black and white, deflate for pages that
// came from PNG, JPEG at `quality` otherwise. Fails with the decoder's or encoder's sentence.
[[nodiscard]] Result<PdfImage, std::string> pdf_image(PreparedPage page, int quality);

class PdfWriter {
  public:
    // Writes the header. Fails with the output's sentence.
    [[nodiscard]] static Result<PdfWriter, std::string> start(ByteOutput& out, std::optional<PageSize> paper);

    // Appends one page and flushes it. On failure the document is cut back to its last whole page and the
    // writer restored, so the next page and finish() go on as if this page had never come; when even the
    // cut fails, finish() fails with that sentence.
    [[nodiscard]] Result<void, std::string> add_page(const PdfImage& image);

    // Writes the page tree, catalog, information object, cross-reference table and trailer, and flushes.
    [[nodiscard]] Result<void, std::string> finish();

    [[nodiscard]] std::size_t page_count() const { return page_ids_.size(); }

  private:
    PdfWriter(ByteOutput& out, std::optional<PageSize> paper) : out_(&out), paper_(paper) {}
    Result<void, std::string> put(std::string_view text);
    Result<void, std::string> put_object(std::uint32_t number, const std::string& dictionary,
                                         const std::vector<std::uint8_t>* stream);
    Result<void, std::string> write_page(const PdfImage& image);

    ByteOutput* out_;
    std::optional<PageSize> paper_;
    std::vector<std::uint64_t> offsets_{0, 0};
    std::vector<std::uint32_t> page_ids_;
    std::uint64_t position_ = 0;
    std::optional<std::string> damage_;
};

// A complete one-page document, the same bytes a PdfWriter gives for that page.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> one_page_pdf(const PdfImage& image,
                                                                          std::optional<PageSize> paper);

}  // namespace zorvi::imaging

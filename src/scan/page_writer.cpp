/*
 * Writes scanned pages to their output files in one of three ways. A split scan encodes and saves
 * each page as its own file at once; an unsplit JPEG or PNG is held in memory until `finish`; an
 * unsplit PDF or TIFF grows in a temporary file through `assemble`. All three reach the disk
 * alike: a temporary file beside the target is written, synced and only then moved over it.
 * `add_page` takes the pages in order, as it counts their numbers, and `finish` consumes the
 * writer.
 */
#include "scan/page_writer.h"

#include <array>
#include <variant>

#include "base/digest.h"
#include "base/unicode.h"
#include "imaging/byte_output.h"
#include "imaging/jpeg.h"
#include "imaging/pdf.h"
#include "imaging/png.h"
#include "imaging/rotation.h"
#include "imaging/tiff.h"
#include "scan/page_checks.h"

namespace zorvi::scan {
namespace {

constexpr std::string_view write_failure = "Could not write the scanned pages: ";
constexpr std::string_view page_token = "$(n)";
constexpr std::size_t write_buffer_size = 8192;
constexpr int name_attempts = 65536;

ScanError write_error(const std::string& text) {
    return ScanError::other(std::string(write_failure) + text);
}

std::filesystem::path to_path(const std::string& text) {
    // Going through char8_t marks the text as UTF-8; a path made from plain char would be read in
    // the ANSI code page on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool has_page_token(const std::string& path_template) {
    return unicode::is_valid_utf8(path_template) && path_template.find(page_token) != std::string::npos;
}

// The document file behind an 8192-byte buffer. Bytes reach the file in order; `flush` hands them on.
// `file_size_` is how much of the file is known to be written; a failed write may leave more behind it.
class BufferedOutput final : public imaging::ByteOutput {
  public:
    explicit BufferedOutput(OutputFile file) : file_(std::move(file)) { buffer_.reserve(write_buffer_size); }

    Result<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        // With 8000 bytes buffered, 200 more would make 8200, so the 8000 are written first; a
        // total of exactly 8192 made of smaller blocks stays in the buffer.
        if (buffer_.size() + bytes.size() > write_buffer_size) {
            if (auto f = flush(); !f) {
                return f;
            }
        }
        // The buffer is empty here: a block this large on top of even one buffered byte has just
        // forced a flush. Writing straight to the file therefore keeps the bytes in order.
        if (bytes.size() >= write_buffer_size) {
            return put(file_size_, bytes);
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }

    Result<void, std::string> write_at(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
        // The bytes to be replaced may still be buffered, so they are flushed first. `file_size_`
        // does not move: anything written past it would be overwritten by the next append.
        if (auto f = flush(); !f) {
            return f;
        }
        auto w = file_.write_at(position, bytes);
        if (!w) {
            return fail(std::string(write_failure) + w.error().text);
        }
        return {};
    }

    // The file is always cut, even when `size` is still in the buffer: a write that failed part-way may have
    // left bytes past what is known to be in the file.
    Result<void, std::string> truncate(std::uint64_t size) override {
        // With 8192 bytes in the file and 100 buffered, a cut to 8200 leaves the file at 8192 and
        // keeps 8 in the buffer; a cut to 5000 empties the buffer and shortens the file.
        const std::uint64_t in_file = std::min(size, file_size_);
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - in_file)));
        auto t = file_.truncate(in_file);
        if (!t) {
            return fail(std::string(write_failure) + t.error().text);
        }
        file_size_ = in_file;
        return {};
    }

    // On failure the bytes stay buffered, so that a cut back to the last whole page keeps what came
    // before the page (the document's header, for one).
    Result<void, std::string> flush() override {
        if (buffer_.empty()) {
            return {};
        }
        if (auto w = put(file_size_, buffer_); !w) {
            return w;
        }
        buffer_.clear();
        return {};
    }
    using ByteOutput::write;

    // Goes round the buffer: bytes not yet flushed are missing from what is synced or moved
    // through it.
    OutputFile& file() { return file_; }

  private:
    Result<void, std::string> put(std::uint64_t position, std::span<const std::uint8_t> bytes) {
        auto w = file_.write_at(position, bytes);
        if (!w) {
            return fail(std::string(write_failure) + w.error().text);
        }
        // Advances only after the whole block is written, so a retry starts at the same position
        // and overwrites a partial write.
        file_size_ = position + bytes.size();
        return {};
    }

    OutputFile file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t file_size_ = 0;
};

std::string random_name() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::uint8_t, 6> random{};
    random_bytes(random);
    std::string name = ".scan-";
    for (const std::uint8_t r : random) {
        // Each random byte picks one of 62 characters: 65 gives index 3, a D.
        name += alphabet[r % alphabet.size()];
    }
    return name + ".tmp";
}

}  // namespace

// The writer is started once this is on the heap, so `out` keeps its address when the owning
// pointer is handed on. Members are destroyed in reverse order, so `writer` goes before the output
// it was started on.
struct PageWriter::Assembly {
    std::filesystem::path temp_path;
    BufferedOutput out;
    std::variant<std::monostate, imaging::PdfWriter, imaging::TiffWriter> writer;
};

// Each token becomes the plain number: "scan-$(n).pdf" with 12 gives "scan-12.pdf". A template
// without a token, or one that is not valid UTF-8, comes back unchanged.
std::string page_output_path(const std::string& path_template, std::uint32_t number) {
    if (!has_page_token(path_template)) {
        return path_template;
    }
    std::string out;
    const std::string digits = std::to_string(number);
    std::size_t from = 0;
    for (std::size_t at; (at = path_template.find(page_token, from)) != std::string::npos;
         from = at + page_token.size()) {
        out.append(path_template, from, at - from);
        out += digits;
    }
    out.append(path_template, from);
    return out;
}

Result<std::pair<OutputFile, std::filesystem::path>, ScanError> temp_output_file(
    const std::filesystem::path& target) {
    std::error_code error;
    // The temporary file goes into the target's own folder, since a rename cannot cross file
    // systems.
    std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail(write_error(error.message()));
    }
    // An absolute path keeps the temporary file reachable for its later move or deletion even if
    // the working directory changes.
    if (folder.is_relative()) {
        folder = std::filesystem::absolute(folder, error);
        if (error) {
            return fail(write_error(error.message()));
        }
    }
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const std::filesystem::path path = folder / random_name();
        auto file = OutputFile::create_new(path);
        if (file) {
            return std::pair{std::move(*file), path};
        }
        // Only a taken name is worth another try; an error such as missing rights would just
        // repeat.
        if (!file.error().exists) {
            return fail(write_error(file.error().text));
        }
    }
    return fail(write_error("too many temporary files exist"));
}

Result<void, ScanError> write_output_file(const std::filesystem::path& target,
                                          std::span<const std::uint8_t> bytes) {
    auto temp = temp_output_file(target);
    if (!temp) {
        return fail(std::move(temp.error()));
    }
    OutputFile& file = temp->first;
    // Syncing comes before the move so that the target's name does not point at data a crash could
    // still lose. If a step fails, an older target stays as it was, and the temporary file is
    // deleted at the latest when `temp` is dropped.
    Result<void, FileFailure> step = file.write_at(0, bytes);
    if (step) {
        step = file.sync();
    }
    if (step) {
        step = file.move_over(target);
    }
    if (!step) {
        return fail(write_error(step.error().text));
    }
    return {};
}

PageWriter::PageWriter(const OutputSpec& output) : spec_(output) {}

// Dropping the assembly closes and deletes its temporary file; files of a split scan stay.
PageWriter::~PageWriter() = default;

Result<std::vector<std::uint8_t>, ScanError> PageWriter::encode_page(imaging::PreparedPage page) const {
    Result<std::vector<std::uint8_t>, std::string> bytes;
    if (spec_.format == OutputFormat::Pdf) {
        auto image = imaging::pdf_image(std::move(page), 75);
        if (!image) {
            return fail(ScanError::other(image.error()));
        }
        bytes = imaging::one_page_pdf(*image, spec_.page_size);
    } else {
        auto raster = imaging::load_raster(std::move(page));
        if (!raster) {
            return fail(ScanError::other(raster.error()));
        }
        switch (spec_.format) {
            case OutputFormat::Jpeg:
                bytes = imaging::encode_jpeg(*raster, spec_.jpeg_quality);
                break;
            case OutputFormat::Png:
                bytes = imaging::encode_png(*raster);
                break;
            case OutputFormat::Tiff:
            case OutputFormat::Pdf:
                bytes = imaging::one_page_tiff(*raster);
                break;
        }
    }
    if (!bytes) {
        return fail(ScanError::other(bytes.error()));
    }
    return std::move(*bytes);
}

Result<void, ScanError> PageWriter::assemble(imaging::PreparedPage page) {
    if (!assembly_) {
        auto temp = temp_output_file(to_path(page_output_path(spec_.path_template, 1)));
        if (!temp) {
            return fail(std::move(temp.error()));
        }
        auto assembly =
            std::make_unique<Assembly>(Assembly{temp->second, BufferedOutput(std::move(temp->first)), {}});
        Result<void, std::string> started;
        if (spec_.format == OutputFormat::Pdf) {
            auto pdf = imaging::PdfWriter::start(assembly->out, spec_.page_size);
            started = pdf ? Result<void, std::string>{} : fail(pdf.error());
            if (pdf) {
                assembly->writer.emplace<imaging::PdfWriter>(std::move(*pdf));
            }
        } else {
            auto tiff = imaging::TiffWriter::start(assembly->out);
            started = tiff ? Result<void, std::string>{} : fail(tiff.error());
            if (tiff) {
                assembly->writer.emplace<imaging::TiffWriter>(std::move(*tiff));
            }
        }
        // `assembly_` is still empty at this point, so on failure the local assembly is dropped
        // with its temporary file, and the next page starts a new one.
        if (!started) {
            return fail(ScanError::other(started.error()));
        }
        assembly_ = std::move(assembly);
    }
    Result<void, std::string> added;
    if (auto* pdf = std::get_if<imaging::PdfWriter>(&assembly_->writer)) {
        auto image = imaging::pdf_image(std::move(page), 75);
        if (!image) {
            return fail(ScanError::other(image.error()));
        }
        added = pdf->add_page(*image);
    } else {
        auto raster = imaging::load_raster(std::move(page));
        if (!raster) {
            return fail(ScanError::other(raster.error()));
        }
        // The variant holds a writer by now, because `assembly_` is set only after one has
        // started.
        added = std::get<imaging::TiffWriter>(assembly_->writer).add_page(*raster);
    }
    // The text is passed on as it is, because a failed file write already carries the prefix from
    // BufferedOutput.
    if (!added) {
        return fail(ScanError::other(added.error()));
    }
    return {};
}

Result<void, ScanError> PageWriter::add_page(ScannedPage page) {
    const std::uint32_t number = page_count_ + 1;
    // The first page is let through whatever the template, since a single page needs neither a
    // split nor a number.
    if (page_count_ != 0) {
        if (!spec_.split && (spec_.format == OutputFormat::Jpeg || spec_.format == OutputFormat::Png)) {
            return fail(ScanError::other(
                "A JPEG or PNG scan of more than one page must be saved one file per page."));
        }
        if (spec_.split && !has_page_token(spec_.path_template)) {
            return fail(ScanError::other(
                "A scan of more than one page needs $(n) in its file name for the page number."));
        }
    }
    auto prepared = prepare_page(std::move(page), spec_.rotate, spec_.deskew);
    if (!prepared) {
        return fail(std::move(prepared.error()));
    }
    // Counted once the page has passed its checks but before it is written: a refused page uses up
    // no number, while one that fails in encoding or writing does.
    page_count_ = number;
    if (spec_.split) {
        const std::string path = page_output_path(spec_.path_template, number);
        auto bytes = encode_page(std::move(*prepared));
        if (!bytes) {
            return fail(std::move(bytes.error()));
        }
        if (auto w = write_output_file(to_path(path), *bytes); !w) {
            return w;
        }
        outputs_.push_back(to_path(path));
        return {};
    }
    if (spec_.format == OutputFormat::Jpeg || spec_.format == OutputFormat::Png) {
        auto bytes = encode_page(std::move(*prepared));
        if (!bytes) {
            return fail(std::move(bytes.error()));
        }
        pending_image_ = std::move(*bytes);
        return {};
    }
    return assemble(std::move(*prepared));
}

Result<std::vector<std::filesystem::path>, ScanError> PageWriter::finish() && {
    if (page_count_ == 0) {
        return fail(ScanError::no_pages());
    }
    // An unsplit document counts as number 1, so "scan-$(n).pdf" is saved as "scan-1.pdf".
    const std::filesystem::path target = to_path(page_output_path(spec_.path_template, 1));
    if (pending_image_) {
        if (auto w = write_output_file(target, *pending_image_); !w) {
            return fail(std::move(w.error()));
        }
        outputs_.push_back(target);
        return outputs_;
    }
    // Split scans end here, as their files are already in place.
    if (!assembly_) {
        return outputs_;
    }
    // Taken into a local so that every return below drops it: after an error this deletes the
    // temporary file, and after the move it finds no handle and does nothing.
    const std::unique_ptr<Assembly> assembly = std::move(assembly_);
    Result<void, std::string> closed;
    if (auto* pdf = std::get_if<imaging::PdfWriter>(&assembly->writer)) {
        closed = pdf->finish();
    } else {
        closed = std::get<imaging::TiffWriter>(assembly->writer).finish();
    }
    if (!closed) {
        return fail(ScanError::other(closed.error()));
    }
    OutputFile& file = assembly->out.file();
    Result<void, FileFailure> step = file.sync();
    if (step) {
        step = file.move_over(target);
    }
    if (!step) {
        return fail(write_error(step.error().text));
    }
    outputs_.push_back(target);
    return outputs_;
}

}  // namespace zorvi::scan

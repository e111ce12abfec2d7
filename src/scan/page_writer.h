// The page sink of one scan: it checks and stores every page as it arrives, and writes either one file per
// page or one document, always under a temporary name (".scan-", six letters or digits, ".tmp") in the
// target's folder that is moved over the target only when the file is whole. Used by one scan job on one
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/prepared_page.h"
#include "scan/output_file.h"
#include "scan/scan_service.h"

namespace zorvi::scan {

// The path of page `number`: every "$(n)" in the template replaced by the number, when the template is
// valid UTF-8; else the template unchanged.
[[nodiscard]] std::string page_output_path(const std::string& path_template, std::uint32_t number);

// A new temporary file in the target's folder (created with its parents when missing). Fails with Other
// "Could not write the scanned pages: " and the system's text.
[[nodiscard]] Result<std::pair<OutputFile, std::filesystem::path>, ScanError> temp_output_file(
    const std::filesystem::path& target);

// Writes the bytes as a whole file at `target` through a temporary file. Same failure as above.
[[nodiscard]] Result<void, ScanError> write_output_file(const std::filesystem::path& target,
                                                        std::span<const std::uint8_t> bytes);

class PageWriter final : public PageSink {
  public:
    explicit PageWriter(const OutputSpec& output);
    ~PageWriter() override;
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // A page that fails is dropped and the writer stays usable; the document keeps its earlier pages.
    [[nodiscard]] Result<void, ScanError> add_page(ScannedPage page) override;
    [[nodiscard]] Result<std::vector<std::filesystem::path>, ScanError> finish() && override;

  private:
    struct Assembly;
    Result<std::vector<std::uint8_t>, ScanError> encode_page(imaging::PreparedPage page) const;
    Result<void, ScanError> assemble(imaging::PreparedPage page);

    OutputSpec spec_;
    std::vector<std::filesystem::path> outputs_;
    std::optional<std::vector<std::uint8_t>> pending_image_;
    std::unique_ptr<Assembly> assembly_;
    std::uint32_t page_count_ = 0;
};

}  // namespace zorvi::scan

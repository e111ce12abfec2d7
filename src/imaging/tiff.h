// Little-endian baseline TIFF 6.0 files with one directory per page: Group 4 strips for black-and-white
// pages of a file that starts black and white, LZW for the rest, strips of at most 64 KiB of raw rows.
// A multi-page file streams into a ByteOutput page by page; a one-page file is built in memory the same
// way. Offsets are 32-bit, so a file stops short of 4 GB. One thread per writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/byte_output.h"
#include "imaging/raster.h"

namespace zorvi::imaging {

class TiffWriter {
  public:
    // Writes the header. Fails with the output's sentence.
    [[nodiscard]] static Result<TiffWriter, std::string> start(ByteOutput& out);

    // Appends one page in the raster's own kind and links its directory into the chain, then flushes. On
    // failure the file is cut back to its last whole page and the writer restored; when even that fails,
    // the writer refuses further pages and finish() fails with that sentence.
    [[nodiscard]] Result<void, std::string> add_page(const Raster& raster);

    // Nothing is left to write: the last directory already ends the chain. Fails when the writer is damaged.
    [[nodiscard]] Result<void, std::string> finish();

  private:
    enum class Group4 { undecided, yes, no };
    explicit TiffWriter(ByteOutput& out) : out_(&out) {}
    Result<std::uint32_t, std::string> append_block(std::span<const std::uint8_t> bytes);
    Result<void, std::string> write_page(const Raster& raster);

    ByteOutput* out_;
    std::uint64_t link_position_ = 4;
    std::uint64_t position_ = 8;
    Group4 g4_file_ = Group4::undecided;
    std::optional<std::string> damage_;
};

// A complete one-page file, the same bytes a TiffWriter gives for that page.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> one_page_tiff(const Raster& raster);

}  // namespace zorvi::imaging

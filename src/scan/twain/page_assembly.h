// Turns what a TWAIN worker sends for each page (memory strips placed at offsets, or one device-independent
// bitmap) into finished pages, checking every strip against the page and its buffer. One scan's state,
// used by the one thread that runs the scan. Every failure is a sentence for the user and ends the scan.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "scan/scan_types.h"
#include "scan/twain/worker_protocol.h"

namespace zorvi::scan::twain {

enum class PixelKind : std::uint8_t { BlackWhite, Gray, Rgb };

struct PixelBuffer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelKind kind = PixelKind::Gray;
};

// A page's whole buffer may take at most this much.
inline constexpr std::uint64_t max_page_buffer_bytes = 805306368;

class PageAssembly {
  public:
    // `requested_dpi` stands in for a page that states no resolution.
    explicit PageAssembly(std::uint32_t requested_dpi) : requested_dpi_(requested_dpi) {}

    // Finishes a page left without its end, then starts the next.
    [[nodiscard]] Result<void, std::string> begin_page(const std::optional<ImageInfo>& image);
    [[nodiscard]] Result<void, std::string> add_memory_strip(const MemoryBuffer& strip,
                                                             std::span<const std::uint8_t> payload);
    [[nodiscard]] Result<void, std::string> decode_native_image(std::span<const std::uint8_t> data);
    // The scanner dropped the page: its pixels go, nothing is queued.
    void drop_buffer() { buffer_.reset(); }
    [[nodiscard]] Result<void, std::string> finish_page();
    // Finishes the current page only when every pixel the page announced has arrived.
    [[nodiscard]] Result<void, std::string> flush_complete_page();

    // Finished pages, oldest first.
    [[nodiscard]] std::deque<ScannedPage>& finished() { return finished_; }

  private:
    [[nodiscard]] std::uint32_t page_dpi() const;

    std::optional<ImageInfo> image_;
    std::optional<PixelBuffer> buffer_;
    std::uint64_t received_ = 0;
    std::int64_t expected_ = 0;
    std::uint32_t max_x_ = 0;
    std::uint32_t max_y_ = 0;
    std::uint32_t requested_dpi_;
    std::deque<ScannedPage> finished_;
};

[[nodiscard]] Result<PixelKind, std::string> pixel_kind_of(const ImageInfo& image);
[[nodiscard]] Result<PixelBuffer, std::string> alloc_pixel_buffer(PixelKind kind, std::uint32_t width,
                                                                  std::uint32_t height);

}  // namespace zorvi::scan::twain

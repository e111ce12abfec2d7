// Limits on what a page file may ask the decoders to allocate. A page file comes from a scanner or the
// network, so its header is outside input.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvi::imaging {

// Width x height x 3 above this is refused before any pixel is allocated. An A4 colour page at 600 dpi
// needs about 105 MB, a legal one at 1200 dpi about 500 MB.
constexpr std::uint64_t max_page_rgb_bytes = 536870912;

constexpr std::string_view page_too_large_text = "The scanner sent a page too large to read.";
constexpr std::string_view unreadable_page_prefix = "The scanned page could not be read: ";

[[nodiscard]] constexpr bool page_too_large(std::uint64_t width, std::uint64_t height) {
    // By division, since width x height x 3 wraps in 64 bits for sides near 2^32.
    return width != 0 && height > max_page_rgb_bytes / 3 / width;
}

}  // namespace zorvi::imaging

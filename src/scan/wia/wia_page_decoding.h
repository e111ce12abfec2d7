// Turns the bytes of one transferred page into a page: PNG and JPEG files pass through with the size from
// their headers, a TIFF file's first image is decoded, and everything else is read as a device-independent
// bitmap with or without its file header. Pure functions; any thread. The bytes come from a driver, so
// every header field is checked before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "base/result.h"
#include "scan/scan_types.h"

namespace zorvi::scan::wia {

// A page that cannot be read carries no description: the scan reports one sentence for all of them.
using DecodeFailure = std::monostate;

// `default_dpi` is the page's resolution unless the file states a usable one.
[[nodiscard]] Result<ScannedPage, DecodeFailure> decode_page(std::span<const std::uint8_t> bytes,
                                                             std::uint32_t default_dpi);

// Bitmaps of 1, 4, 8, 24 and 32 bits, uncompressed (or 32-bit bit fields, read as blue, green, red),
// bottom-up or top-down. A bitmap cut short keeps its complete rows. One-bit pages with a gray table become
// BlackWhite, other gray tables Gray, everything else Rgb.
[[nodiscard]] Result<ScannedPage, DecodeFailure> decode_dib(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t default_dpi);

}  // namespace zorvi::scan::wia

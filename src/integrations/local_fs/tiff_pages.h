// Counts the pages of a TIFF file (TIFF 6.0, classic layout only) by walking its chain of image
// directories. Every field is checked against the file's size and every directory is read at most once,
// so hostile files cost time linear in their size. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace zorvi::local_fs {

enum class TiffError {
    // Not a classic TIFF, or a field that lies outside the file.
    Unreadable,
    // Directories that point back to each other, nest too deeply or are too many for the file.
    Loops,
};

[[nodiscard]] std::string_view tiff_error_name(TiffError error);

[[nodiscard]] Result<std::uint32_t, TiffError> tiff_page_count(std::string_view bytes);

}  // namespace zorvi::local_fs

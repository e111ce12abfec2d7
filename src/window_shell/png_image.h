// Reads the program's own PNG artwork (the application icon) into the window shell's image form. Only
// what the artwork uses is read: 8-bit truecolour with or without alpha, not interlaced; any other PNG is
// declined rather than guessed at. Pure; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "window_shell/desktop_services.h"

namespace zorvi::window_shell {

// The image, or none when the bytes are no PNG of that kind, are damaged (checksum, size, filter), or
// would be larger than 4096 pixels on a side.
[[nodiscard]] std::optional<Image> decode_png(std::span<const std::uint8_t> bytes);

// The file's image, or none when it cannot be read or decode_png declines it.
[[nodiscard]] std::optional<Image> read_png_file(const std::filesystem::path& file);

}  // namespace zorvi::window_shell

// Conversions between std::filesystem::path and UTF-8 text. A Windows path is UTF-16 that need not be valid
// (a lone surrogate is a legal file name character there); a Linux path is bytes that need not be valid
// UTF-8. Pure; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::os {

// The path for UTF-8 text; ill-formed input is decoded with U+FFFD.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8, each ill-formed part replaced by U+FFFD.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

// The path as UTF-8, or none when it is not valid Unicode.
[[nodiscard]] std::optional<std::string> path_to_utf8_strict(const std::filesystem::path& path);

}  // namespace zorvi::os

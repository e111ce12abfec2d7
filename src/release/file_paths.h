// Conversions between UTF-8 text and file-system paths that mean the same on both builds (a plain
// std::string would take the ANSI code page on Windows). Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zorvi::release {

[[nodiscard]] inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Ill-formed names (possible on Linux) pass through byte for byte.
[[nodiscard]] inline std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Removes a folder and everything below it; a link inside is removed itself, never followed. A path that
// does not exist is no error.
[[nodiscard]] inline std::error_code remove_folder_tree(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return error;
}

}  // namespace zorvi::release

#include "release/file_names.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/unicode.h"
#include "os/path_rules.h"

namespace zorvi::release {

namespace {

constexpr std::string_view update_state_file = "update-state.json";
constexpr std::string_view extracting_marker = ".extracting-";

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

bool is_version_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

std::string sanitize_version_dir_name(std::string_view version) {
    std::string out;
    out.reserve(version.size());
    std::size_t at = 0;
    while (at < version.size()) {
        char c = version[at];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(is_version_character(c) ? c : '_');
            ++at;
        } else {
            (void)unicode::next_code_point(version, at);
            out.push_back('_');
        }
    }
    return out;
}

bool is_usable_version_name(std::string_view version) {
    std::string name = sanitize_version_dir_name(version);
    return !name.starts_with('.') && !equals_ignoring_ascii_case(name, update_state_file) &&
           os::is_valid_windows_file_name(name);
}

std::string extraction_folder_name(std::string_view version_folder_name, unsigned long pid) {
    std::string name(version_folder_name);
    name += extracting_marker;
    name += std::to_string(pid);
    return name;
}

bool is_extraction_folder_name(std::string_view name, unsigned long* pid) {
    std::size_t marker = name.rfind(extracting_marker);
    if (marker == std::string_view::npos) {
        return false;
    }
    std::string_view digits = name.substr(marker + extracting_marker.size());
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    if (pid != nullptr) {
        unsigned long value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        *pid = (ec == std::errc() && ptr == digits.data() + digits.size()) ? value : 0;
    }
    return true;
}

}  // namespace zorvi::release

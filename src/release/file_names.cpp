#include "release/file_names.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/unicode.h"

namespace zorvi::release {

namespace {

constexpr std::string_view forbidden_characters = "<>:\"/\\|?*";
constexpr std::string_view update_state_file = "update-state.json";
constexpr std::string_view extracting_marker = ".extracting-";

constexpr std::array<std::string_view, 8> reserved_names = {
    "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CONFIG$", "CLOCK$",
};
// 1 to 9 and their superscript forms, which Windows reserves after COM and LPT as well.
constexpr std::array<std::string_view, 18> port_digits = {
    "1",      "2",      "3",      "4",      "5",      "6",      "7",      "8",      "9",
    "\u00B9", "\u00B2", "\u00B3", "\u2074", "\u2075", "\u2076", "\u2077", "\u2078", "\u2079",
};

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

bool is_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) {
        stem.remove_suffix(1);
    }
    for (std::string_view reserved : reserved_names) {
        if (equals_ignoring_ascii_case(stem, reserved)) {
            return true;
        }
    }
    if (stem.size() < 4) {
        return false;
    }
    std::string_view prefix = stem.substr(0, 3);
    if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT")) {
        return false;
    }
    std::string_view digit = stem.substr(3);
    return std::find(port_digits.begin(), port_digits.end(), digit) != port_digits.end();
}

bool is_version_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

bool is_valid_windows_file_name(std::string_view name) {
    if (name.empty() || unicode::utf16_length(name) > 255) {
        return false;
    }
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || forbidden_characters.find(c) != std::string_view::npos) {
            return false;
        }
    }
    if (name.back() == ' ' || name.back() == '.') {
        return false;
    }
    return !is_device_name(name);
}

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
           is_valid_windows_file_name(name);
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

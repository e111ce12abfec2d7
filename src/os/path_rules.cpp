/*
 * Takes path texts apart and puts them together again. A path is split into a device, an absolute
 * flag and the rest; the rest is cut into segments while "." and ".." are resolved, and the
 * segments are joined behind the device with the flavour's separator. Normalising, joining and
 * resolving all end in that one route, while the base name needs the split alone. The Windows file
 * name checks stand apart from it and judge a single component.
 */
#include "os/path_rules.h"

#include <array>

#include "base/text_case.h"
#include "base/unicode.h"

namespace zorvi::os {
namespace {

bool is_separator(char c, PathFlavour flavour) {
    return c == '/' || (flavour == PathFlavour::windows && c == '\\');
}

char separator_of(PathFlavour flavour) {
    return flavour == PathFlavour::windows ? '\\' : '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::size_t find_separator(std::string_view text, std::size_t from, PathFlavour flavour) {
    for (auto at = from; at < text.size(); ++at) {
        if (is_separator(text[at], flavour)) {
            return at;
        }
    }
    return std::string_view::npos;
}

// A path that starts with two separators names a share as \\server\share\ when both names are there, and
// is merely rooted otherwise.
SplitPath split_unc(std::string_view path) {
    // The caller has already seen two separators, so the text has at least two characters and
    // substr cannot throw.
    const std::string_view after = path.substr(2);
    const auto server_end = find_separator(after, 0, PathFlavour::windows);
    // A server name of no length, as in "\\\x", does not count; such a path falls through to the
    // rooted case.
    if (server_end != std::string_view::npos && server_end > 0) {
        const auto share_end = find_separator(after, server_end + 1, PathFlavour::windows);
        const std::string_view server = after.substr(0, server_end);
        // When nothing follows the share, share_end is npos and the count is huge, so substr
        // simply takes what is left.
        const std::string_view share = after.substr(server_end + 1, share_end - (server_end + 1));
        if (!share.empty()) {
            std::string device = "\\\\";
            device.append(server).append("\\").append(share).append("\\");
            const std::string_view rest =
                share_end == std::string_view::npos ? std::string_view{} : after.substr(share_end + 1);
            return {std::move(device), true, std::string(rest)};
        }
    }
    // For "\\server" the device is "\" and the rest "server". Extra separators at the front of the
    // rest do no harm, as segments_of drops empty segments.
    return {"\\", true, std::string(after)};
}

SplitPath split_windows(std::string_view path) {
    const auto separator_at = [&](std::size_t at) {
        return at < path.size() && is_separator(path[at], PathFlavour::windows);
    };
    if (separator_at(0) && separator_at(1)) {
        return split_unc(path);
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        // Without a separator the path depends on the drive's current folder: "C:foo" gives "C:",
        // not absolute, and "foo", whereas "C:/foo" gives "C:\", absolute, and "foo".
        if (!separator_at(2)) {
            return {std::string(path.substr(0, 2)), false, std::string(path.substr(2))};
        }
        return {std::string(path.substr(0, 2)) + "\\", true, std::string(path.substr(3))};
    }
    if (separator_at(0)) {
        return {"\\", true, std::string(path.substr(1))};
    }
    return {"", false, std::string(path)};
}

SplitPath split_posix(std::string_view path) {
    if (!path.empty() && path[0] == '/') {
        return {"/", true, std::string(path.substr(1))};
    }
    return {"", false, std::string(path)};
}

// Uses the list as a stack: a name is pushed and ".." pops the name before it. For the relative
// "..\a\..\..\b", ".." is pushed, "a" is pushed and popped, the next ".." finds only ".." below it
// and is pushed too, and "b" follows, giving "..", "..", "b".
std::vector<std::string> segments_of(std::string_view rest, bool absolute, PathFlavour flavour) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The last segment ends at rest.size(), which moves start one past the size and ends the loop.
    // A start equal to the size yields an empty segment, which is dropped.
    while (start <= rest.size()) {
        auto end = find_separator(rest, start, flavour);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        const std::string_view segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty() || segments.back() == "..") {
                // Nothing lies above a root, so there the ".." vanishes; a relative path has to
                // keep it.
                if (!absolute) {
                    segments.emplace_back(segment);
                }
            } else {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    return segments;
}

std::string joined(const std::vector<std::string>& segments, char separator) {
    std::string out;
    for (const auto& segment : segments) {
        // No segment is empty, so an empty result means that this is the first one and needs no
        // separator before it.
        if (!out.empty()) {
            out.push_back(separator);
        }
        out.append(segment);
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t at = 0; at < a.size(); ++at) {
        // Adding 32 turns 'A' (65) into 'a' (97). Bytes of multi-byte UTF-8 characters lie outside
        // the range and are compared as they are.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[at]) != lower(b[at])) {
            return false;
        }
    }
    return true;
}

// COM and LPT take one of these as their port number.
constexpr std::array<std::string_view, 18> port_digits = {
    "1",      "2",      "3",      "4",      "5",      "6",      "7",      "8",      "9",
    "\u00B9", "\u00B2", "\u00B3", "\u2074", "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};

constexpr std::array<std::string_view, 8> device_names = {"CON",    "PRN",     "AUX",     "NUL",
                                                          "CONIN$", "CONOUT$", "CONFIG$", "CLOCK$"};

bool is_forbidden_in_file_name(char32_t c) {
    // Both separators and the colon are in the set, so a text with a folder or a drive in it is
    // refused as a file name.
    constexpr std::u32string_view forbidden = U"<>:\"/\\|?*";
    return c < 32 || c == 127 || forbidden.find(c) != std::u32string_view::npos;
}

}  // namespace

SplitPath split_path(std::string_view path, PathFlavour flavour) {
    return flavour == PathFlavour::windows ? split_windows(path) : split_posix(path);
}

PathComponents path_components(std::string_view path, PathFlavour flavour) {
    SplitPath split = split_path(path, flavour);
    auto segments = segments_of(split.rest, split.absolute, flavour);
    return {std::move(split.device), split.absolute, std::move(segments)};
}

std::string normalize_path(std::string_view path, PathFlavour flavour) {
    if (path.empty()) {
        return ".";
    }
    const PathComponents components = path_components(path, flavour);
    std::string rest = joined(components.segments, separator_of(flavour));
    // The device already ends in its separator where it needs one, so the rest follows directly:
    // "C:\" and "a" give "C:\a", but "C:" and "foo" give "C:foo".
    if (!components.device.empty()) {
        return components.device + rest;
    }
    // A relative path whose segments cancel out, such as "a\..", still has to name a folder.
    return rest.empty() ? std::string(".") : rest;
}

std::string path_join(const std::vector<std::string>& parts, PathFlavour flavour) {
    std::string combined;
    for (const auto& part : parts) {
        if (part.empty()) {
            continue;
        }
        // A later part is appended even when it starts with a separator itself: "a" and "\b" are
        // combined with two separators in between and normalise to "a\b".
        if (!combined.empty()) {
            combined.push_back(separator_of(flavour));
        }
        combined.append(part);
    }
    return normalize_path(combined, flavour);
}

std::string resolve_path(std::string_view path, std::string_view current_folder, PathFlavour flavour) {
    const SplitPath split = split_path(path, flavour);
    if (split.absolute) {
        return normalize_path(path, flavour);
    }
    // Only a drive without a separator gets here, as every other device is absolute. The added
    // separator makes "C:foo" into "C:\foo", whatever the current folder is.
    if (!split.device.empty()) {
        return normalize_path(split.device + separator_of(flavour) + split.rest, flavour);
    }
    std::string combined(current_folder);
    combined.push_back(separator_of(flavour));
    combined.append(path);
    return normalize_path(combined, flavour);
}

// Scans the rest backwards twice, first over trailing separators and then over the name. In
// "C:\a\b.pdf\" the rest is "a\b.pdf\", so end stops at 7 and start at 2. Nothing is normalised on
// the way.
std::string base_name(std::string_view path, PathFlavour flavour) {
    const std::string rest = split_path(path, flavour).rest;
    auto end = rest.size();
    while (end > 0 && is_separator(rest[end - 1], flavour)) {
        --end;
    }
    auto start = end;
    while (start > 0 && !is_separator(rest[start - 1], flavour)) {
        --start;
    }
    return rest.substr(start, end - start);
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return text_case::to_lower(a) == text_case::to_lower(b);
}

bool is_reserved_windows_device_name(std::string_view name) {
    // Without a full stop find gives npos and the stem is the whole name. For "CON  .txt" the stem
    // is "CON" once its spaces are gone.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) {
        stem.remove_suffix(1);
    }
    for (const auto device : device_names) {
        if (equals_ignoring_ascii_case(stem, device)) {
            return true;
        }
    }
    // A bare "COM" is no device, and past this check the port text below holds at least one byte.
    if (stem.size() < 4) {
        return false;
    }
    const std::string_view prefix = stem.substr(0, 3);
    if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT")) {
        return false;
    }
    const std::string_view port = stem.substr(3);
    // The whole remainder has to match, so "COM10" is an ordinary name. The entries are texts, not
    // characters, because a superscript digit takes two or three bytes in UTF-8.
    for (const auto digit : port_digits) {
        if (port == digit) {
            return true;
        }
    }
    return false;
}

bool is_valid_windows_file_name(std::string_view name) {
    // The order counts: ill-formed text is refused before it reaches the counting here or the
    // decoding below.
    if (name.empty() || !unicode::is_valid_utf8(name) || unicode::utf16_length(name) > 255) {
        return false;
    }
    for (const char32_t c : unicode::decode_utf8(name)) {
        if (is_forbidden_in_file_name(c)) {
            return false;
        }
    }
    if (name.back() == ' ' || name.back() == '.') {
        return false;
    }
    return !is_reserved_windows_device_name(name);
}

}  // namespace zorvi::os

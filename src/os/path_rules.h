// Lexical path rules: joining, normalising, splitting and resolving path texts without touching the disk.
// The Windows flavour is the one the web pages and the stored files expect ("\" and "/" both separate on
// input, output always uses "\", drives and UNC shares are devices); the POSIX flavour applies the same rules
// with "/" alone as the separator and the root "/" as its only device. Pure functions on UTF-8 text; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvi::os {

enum class PathFlavour { windows, posix };

// The flavour of the paths of the system the program runs on.
[[nodiscard]] PathFlavour native_path_flavour();

struct SplitPath {
    // Windows: "C:\", "C:", "\\server\share\", "\" or empty. POSIX: "/" or empty.
    std::string device;
    bool absolute = false;
    // The text after the device.
    std::string rest;
};

struct PathComponents {
    std::string device;
    bool absolute = false;
    // The normalised segments: no empty ones, no ".", and ".." only at the start of a relative path.
    std::vector<std::string> segments;
};

[[nodiscard]] SplitPath split_path(std::string_view path, PathFlavour flavour = PathFlavour::windows);
[[nodiscard]] PathComponents path_components(std::string_view path,
                                             PathFlavour flavour = PathFlavour::windows);

// The normalised path: "." for the empty text; a trailing separator is never kept (C:\ stays C:\).
[[nodiscard]] std::string normalize_path(std::string_view path, PathFlavour flavour = PathFlavour::windows);

// The non-empty parts joined with the separator and normalised; "." when every part is empty.
[[nodiscard]] std::string path_join(const std::vector<std::string>& parts,
                                    PathFlavour flavour = PathFlavour::windows);

// The absolute normalised path: an absolute path normalised; a drive-relative one (C:foo) taken from the
// drive's root; any other relative to `current_folder`, which the caller takes from the process (or "\" or
// "/" when it cannot be had).
[[nodiscard]] std::string resolve_path(std::string_view path, std::string_view current_folder,
                                       PathFlavour flavour = PathFlavour::windows);

// The last non-empty segment of the text after the device (trailing separators skipped); "." and ".." as
// they are; the empty text when there is none.
[[nodiscard]] std::string base_name(std::string_view path, PathFlavour flavour = PathFlavour::windows);

// Whether the texts are equal once both are lower-cased by the Unicode mapping (base/text_case.h).
[[nodiscard]] bool same_text_ignoring_case(std::string_view a, std::string_view b);

// Whether a single path component may name a file on Windows: not empty; at most 255 UTF-16 code units;
// none of < > : " / \ | ? *, no character below 32 and not 127; not ending with a space or a full stop;
// and not a reserved device name.
[[nodiscard]] bool is_valid_windows_file_name(std::string_view name);

// Whether the part of a name before its first full stop, trailing spaces and full stops removed, is a
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 with the superscript digits too, CONIN$, CONOUT$,
// CONFIG$, CLOCK$), without regard to ASCII case.
[[nodiscard]] bool is_reserved_windows_device_name(std::string_view name);

}  // namespace zorvi::os

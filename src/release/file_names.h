// Names of folders under the stage-two root. Every name the release code creates or unpacks passes the
// Windows file-name rule (os/path_rules.h), on Linux too, so that both builds accept the same archives and
// versions. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::release {

// Keeps ASCII letters, digits, '.', '-' and '_'; every other character (each non-ASCII code point whole)
// becomes one underscore.
[[nodiscard]] std::string sanitize_version_dir_name(std::string_view version);

// Whether a version may name a folder of its own under the stage-two root: its sanitised form is a valid
// Windows file name that neither begins with a full stop (those are work folders, and ".." would leave
// the root) nor names the update state file.
[[nodiscard]] bool is_usable_version_name(std::string_view version);

// The folder the launcher unpacks a version into before renaming it: "<folder>.extracting-<pid>".
[[nodiscard]] std::string extraction_folder_name(std::string_view version_folder_name, unsigned long pid);

// Whether a folder name is such an extraction folder; when it is and `pid` is given, the process id it
// carries (zero when it does not fit).
[[nodiscard]] bool is_extraction_folder_name(std::string_view name, unsigned long* pid = nullptr);

}  // namespace zorvi::release

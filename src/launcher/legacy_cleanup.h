// Removal of what the earlier per-user installation left for this user (its folder, uninstall entry, Run
// value, shortcuts and browser profile), and of the machine-wide registration on request. Best effort:
// nothing here can stop the launcher. One thread.
//
// The folder to remove comes from the registry, so it is checked first: a relative path, a drive root, a
// device path (\\?\, \\.\) or a share (\\localhost\C$ too), and any folder that is or holds the launcher's
// own folder, the data root or a system or user folder is never touched. The last is judged by what the
// system resolves the folder to (its identity and final path, so that a trailing full stop, a short name
// or a junction on the way changes nothing), and only a folder that holds the legacy program file is
// removed. A refused folder also keeps its Run value, shortcuts and registry keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_paths.h"
#include "os/environment.h"
#include "os/path_rules.h"

namespace zorvi::launcher {

class LauncherLog;

enum class LegacyCleanup { none, removed, in_use };

[[nodiscard]] std::string_view legacy_cleanup_name(LegacyCleanup result);

// Slashes as backslashes, no trailing backslash, lower case: the text two folders are compared by.
[[nodiscard]] std::string normalize_for_compare(std::string_view path);

// The bytes as UTF-16LE code units from `offset` (0 or 1), as UTF-8; an odd last byte is ignored.
[[nodiscard]] std::string decode_shortcut_utf16(std::span<const std::uint8_t> bytes, std::size_t offset);

// Whether the Latin-1 or either UTF-16 reading of a shortcut file holds the lower-case needle.
[[nodiscard]] bool shortcut_mentions(std::span<const std::uint8_t> bytes, std::string_view needle);

// Whether removing `folder` recursively could destroy something it must not, judged by its text alone:
// see the header comment.
// `protected_folders` are the folders that must survive (empty entries are ignored).
[[nodiscard]] bool is_unsafe_legacy_folder(std::string_view folder,
                                           const std::vector<std::string>& protected_folders,
                                           os::PathFlavour flavour = os::native_path_flavour());

// Registry data rendered as text for the Run-value match; nothing for types that never match.
[[nodiscard]] std::optional<std::string> registry_data_text(std::uint32_t type,
                                                            const std::vector<std::uint8_t>& data);

[[nodiscard]] LegacyCleanup clean_up_legacy_install(const os::EnvSnapshot& env, const LauncherPaths& paths);
void clean_up_legacy_profile(const os::EnvSnapshot& env, LauncherLog& log);
void remove_legacy_machine_install();

}  // namespace zorvi::launcher

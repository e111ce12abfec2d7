// The launcher's crash record, `launch-state.json`: how often each stage-two version failed to start. The
// launcher is its only writer; the shell's updater reads it. Records are keyed by the version's folder
// name (sanitize_version_dir_name), so that every spelling of one version shares one record.
// One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::launcher {

struct LauncherPaths;

// Folder name of the version to crash count; a version without a record counts 0. Ordered by bytes.
using LaunchState = std::map<std::string, std::uint32_t>;

inline constexpr std::string_view launch_state_file_name = "launch-state.json";

// Never fails: a document of another shape, or a member that is not a number, yields fewer records.
[[nodiscard]] LaunchState parse_launch_state(std::string_view text);
// Compact JSON: {"crashes":{"<version>":<count>,...}}, members in byte order.
[[nodiscard]] std::string serialize_launch_state(const LaunchState& state);

[[nodiscard]] std::uint32_t crash_count_of(const LaunchState& state, std::string_view version);
void add_crash(LaunchState& state, std::string_view version);
void remove_record(LaunchState& state, std::string_view version);

// A missing, unreadable or damaged file reads as the empty state.
[[nodiscard]] LaunchState read_launch_state(const std::filesystem::path& file);

// Writes through a temporary name and a rename, so that the updater never reads half a file. A failure
// is ignored: the next write tries again.
void write_launch_state_file(const LaunchState& state, const std::filesystem::path& file);

// The end of a run: prunes old version folders (keeping the one that became ready), drops records of
// versions that are no longer installed, and writes the file.
void save_launch_state(const LauncherPaths& paths, LaunchState state,
                       const std::optional<std::string>& ready_version);

}  // namespace zorvi::launcher

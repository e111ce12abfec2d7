/*
 * Converts the crash record between its map and its JSON file, changes single counts, and trims
 * the record at the end of a run. Parsing, counting and removing all turn the version into its
 * folder name first, while serialising writes the keys as they are and so relies on that. No state
 * is kept here: the caller reads the map, passes it through the changes and saves it.
 */
#include "launcher/launch_state.h"

#include <set>

#include "base/json.h"
#include "launcher/launcher_paths.h"
#include "os/file_system.h"
#include "release/crash_count.h"
#include "release/file_names.h"
#include "release/version_folders.h"

namespace zorvi::launcher {

namespace {

// The file is the launcher's own and small; anything larger is not one it wrote.
constexpr std::uint64_t launch_state_size_limit = 1 << 20;

}  // namespace

LaunchState parse_launch_state(std::string_view text) {
    LaunchState state;
    const auto document = json::parse(text);
    // A null pointer stands for both text that does not parse and a document without the member,
    // so one check below covers them.
    const Json* crashes = document ? json::find(*document, "crashes") : nullptr;
    if (crashes == nullptr || !crashes->is_object()) {
        return state;
    }
    for (const auto& [version, value] : crashes->items()) {
        if (auto count = release::crash_count(value)) {
            // Two names can give one folder name; the one met later wins. "1.0+b":2 followed by
            // "1.0_b":1 leaves a single record of 1.
            state.insert_or_assign(release::sanitize_version_dir_name(version), *count);
        }
    }
    return state;
}

std::string serialize_launch_state(const LaunchState& state) {
    Json crashes = Json::object();
    for (const auto& [version, count] : state) {
        crashes[version] = count;
    }
    Json document = Json::object();
    document["crashes"] = std::move(crashes);
    return json::write(document);
}

std::uint32_t crash_count_of(const LaunchState& state, std::string_view version) {
    auto found = state.find(release::sanitize_version_dir_name(version));
    return found == state.end() ? 0 : found->second;
}

void add_crash(LaunchState& state, std::string_view version) {
    std::uint32_t& count = state[release::sanitize_version_dir_name(version)];
    // The count stops at the maximum. Wrapping to 0 would give a version that keeps crashing a
    // clear record and let it start again.
    if (count < UINT32_MAX) {
        ++count;
    }
}

void remove_record(LaunchState& state, std::string_view version) {
    state.erase(release::sanitize_version_dir_name(version));
}

LaunchState read_launch_state(const std::filesystem::path& file) {
    auto text = os::read_file(file, launch_state_size_limit);
    return text ? parse_launch_state(*text) : LaunchState{};
}

void write_launch_state_file(const LaunchState& state, const std::filesystem::path& file) {
    (void)os::create_folders(file.parent_path());
    (void)os::write_file_atomically(file, serialize_launch_state(state));
}

// Takes the state by value because it erases records from it; a caller that is done with its map
// can move it in.
void save_launch_state(const LauncherPaths& paths, LaunchState state,
                       const std::optional<std::string>& ready_version) {
    std::set<std::string> keep;
    if (ready_version) {
        keep.insert(release::sanitize_version_dir_name(*ready_version));
    }
    (void)release::prune_stage_two_folders(paths.stage_two_root, keep);
    // Listed after the pruning, so the records of folders removed just above are dropped too. The
    // names are converted because the record's keys are folder names.
    std::set<std::string> installed;
    for (const auto& version : release::list_installed_stage_two(paths.stage_two_root)) {
        installed.insert(release::sanitize_version_dir_name(version.version));
    }
    std::erase_if(state, [&](const auto& record) { return !installed.contains(record.first); });
    write_launch_state_file(state, paths.launch_state_file);
}

}  // namespace zorvi::launcher

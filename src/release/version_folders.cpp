#include "release/version_folders.h"

#include <algorithm>
#include <chrono>

#include "base/unicode.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/program_in_use.h"
#include "release/data_paths.h"
#include "release/file_names.h"
#include "release/file_paths.h"

namespace zorvi::release {

namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::int64_t unix_epoch_in_file_time = 116444736000000000;

std::int64_t to_file_time(std::filesystem::file_time_type time) {
    auto since_unix = std::chrono::file_clock::to_sys(time).time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
        since_unix);
    return ticks.count() + unix_epoch_in_file_time;
}

}  // namespace

std::optional<InstalledVersion> installed_version_entry(const std::filesystem::path& stage_two_root,
                                                        const std::filesystem::directory_entry& entry) {
    std::string name = os::path_to_utf8(entry.path().filename());
    if (!unicode::is_valid_utf8(name) || name.starts_with('.') || is_extraction_folder_name(name)) {
        return std::nullopt;
    }
    std::filesystem::path folder = version_folder_path(stage_two_root, name);
    std::filesystem::path exe = folder / std::string(stage_two_executable_name);
    std::error_code error;
    auto modified = std::filesystem::last_write_time(exe, error);
    if (error) {
        return std::nullopt;
    }
    return InstalledVersion{
        .version = std::move(name),
        .folder = std::move(folder),
        .exe_path = std::move(exe),
        .exe_modified = to_file_time(modified),
    };
}

std::vector<InstalledVersion> list_installed_stage_two(const std::filesystem::path& stage_two_root) {
    std::vector<InstalledVersion> versions;
    std::error_code error;
    std::filesystem::directory_iterator it(stage_two_root, error);
    if (error) {
        return versions;
    }
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        if (auto version = installed_version_entry(stage_two_root, *it)) {
            versions.push_back(std::move(*version));
        }
    }
    std::stable_sort(
        versions.begin(), versions.end(),
        [](const InstalledVersion& a, const InstalledVersion& b) { return a.exe_modified > b.exe_modified; });
    return versions;
}

Result<void, os::Error> remove_version_folder(const std::filesystem::path& folder) {
    std::filesystem::path exe = folder / std::string(stage_two_executable_name);
    // Linux would unlink a running program's file like any other, and the folder with it.
    if (os::program_file_in_use(exe)) {
        return fail(os::system_error(os::win_error::sharing_violation, "unlink", exe));
    }
    if (auto removed = os::remove_file(exe); !removed && !removed.error().is_not_found()) {
        return removed;
    }
    return remove_folder_tree(folder);
}

std::vector<std::string> prune_stage_two_folders(const std::filesystem::path& stage_two_root,
                                                 const std::set<std::string>& keep) {
    std::set<std::string> kept_names;
    for (const std::string& version : keep) {
        kept_names.insert(sanitize_version_dir_name(version));
    }
    std::vector<InstalledVersion> versions = list_installed_stage_two(stage_two_root);
    std::vector<std::string> removed;
    for (std::size_t i = 2; i < versions.size(); ++i) {
        if (kept_names.contains(sanitize_version_dir_name(versions[i].version))) {
            continue;
        }
        if (remove_version_folder(versions[i].folder)) {
            removed.push_back(versions[i].version);
        }
    }
    return removed;
}

}  // namespace zorvi::release

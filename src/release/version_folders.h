// The installed stage-two versions: one folder per version under the stage-two root, the newest
// `Zorvi.exe` write time first, and the pruning of old ones. Blocking file-system calls; any thread, but
// the caller serialises listing and pruning of one root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::release {

struct InstalledVersion {
    std::string version;  // the folder's name as the listing gave it
    std::filesystem::path folder;
    std::filesystem::path exe_path;
    std::int64_t exe_modified = 0;  // 100-nanosecond intervals since 1601-01-01 UTC
};

// Nothing for names that are not UTF-8, begin with a full stop or mark a half-unpacked folder, and for
// folders whose `Zorvi.exe` has no readable metadata.
[[nodiscard]] std::optional<InstalledVersion> installed_version_entry(
    const std::filesystem::path& stage_two_root, const std::filesystem::directory_entry& entry);

// Newest `Zorvi.exe` first; ties keep the listing order. An unreadable root lists as empty.
[[nodiscard]] std::vector<InstalledVersion> list_installed_stage_two(
    const std::filesystem::path& stage_two_root);

// Removes one version folder. A version whose `Zorvi.exe` is running stays whole: the removal fails with a
// sharing violation before anything is deleted. Otherwise `Zorvi.exe` goes first, so that a program that
// starts meanwhile or is held open elsewhere keeps its folder whole as well.
[[nodiscard]] Result<void, os::Error> remove_version_folder(const std::filesystem::path& folder);

// Removes every folder after the two newest whose sanitised version is not in the keep set; returns the
// versions removed. A failed removal is left out of the result and tried again at the next prune.
[[nodiscard]] std::vector<std::string> prune_stage_two_folders(const std::filesystem::path& stage_two_root,
                                                               const std::set<std::string>& keep);

}  // namespace zorvi::release

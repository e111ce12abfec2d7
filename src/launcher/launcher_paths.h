// Where the launcher finds and keeps everything, computed once at start from the environment snapshot and
// the launcher's own location.
#pragma once

#include <filesystem>

#include "os/environment.h"

namespace zorvi::launcher {

struct LauncherPaths {
    std::filesystem::path launcher_path;    // the running launcher executable
    std::filesystem::path launcher_folder;  // its folder; empty when it has none
    std::filesystem::path data_root;
    std::filesystem::path stage_two_root;
    std::filesystem::path bundled_folder;  // resources\bundled-stage2 beside the launcher
    std::filesystem::path ready_folder;    // <temp>\zorvi-stage2
    std::filesystem::path launch_state_file;
    std::filesystem::path logs_folder;
};

[[nodiscard]] LauncherPaths launcher_paths(const os::EnvSnapshot& env,
                                           const std::filesystem::path& launcher_path,
                                           const std::filesystem::path& temp_folder);

}  // namespace zorvi::launcher

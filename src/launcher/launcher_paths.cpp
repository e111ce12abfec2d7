/*
 * Derives the launcher's fixed locations from the environment, its own path and a temporary
 * folder; it only builds paths and creates nothing.
 */
#include "launcher/launcher_paths.h"

#include "launcher/launch_state.h"
#include "release/data_paths.h"

namespace zorvi::launcher {

LauncherPaths launcher_paths(const os::EnvSnapshot& env, const std::filesystem::path& launcher_path,
                             const std::filesystem::path& temp_folder) {
    LauncherPaths paths;
    paths.launcher_path = launcher_path;
    // An empty path, or one that ends in a separator, names no file and so gives an empty folder.
    // Code that uses launcher_folder has to expect that.
    paths.launcher_folder =
        launcher_path.has_filename() ? launcher_path.parent_path() : std::filesystem::path();
    paths.data_root = release::data_root(env);
    paths.stage_two_root = release::stage_two_root(env);
    paths.bundled_folder = release::resources_dir(paths.launcher_folder) / "resources" / "bundled-stage2";
    paths.ready_folder = temp_folder / "zorvi-stage2";
    paths.launch_state_file = paths.data_root / std::string(launch_state_file_name);
    paths.logs_folder = paths.data_root / "logs";
    return paths;
}

}  // namespace zorvi::launcher

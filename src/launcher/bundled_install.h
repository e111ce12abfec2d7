// Installing the stage two shipped beside the launcher (resources\bundled-stage2: latest.yml and its
// archive) as a version folder, and marking an installed copy as the one to start next. One thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "launcher/candidate_phase.h"
#include "launcher/launcher_paths.h"
#include "os/clock.h"
#include "os/error.h"

namespace zorvi::launcher {

class LauncherLog;

inline constexpr std::string_view no_bundled_app_error = "No bundled stage-two app is available to install.";

// Verifies the archive, unpacks it into "<version>.extracting-<pid>" beside the target, and only when that
// holds a Zorvi.exe replaces the target folder with it. A target whose program cannot be deleted (a
// running copy) stays whole and the install fails. Leftover extraction folders of launchers that have
// ended are removed first. Fails with a text for the log; every installed version is left as it was
// unless the install succeeded.
[[nodiscard]] Result<LaunchCandidate> install_bundled_stage_two(const LauncherPaths& paths);

// Sets the program's write time to now, which makes its version the newest in the listing.
[[nodiscard]] Result<void, os::Error> mark_bundled_as_next(const std::filesystem::path& exe,
                                                           const os::Clock& clock);

// The --install-bundled-stage2 switch: marks an installed copy of the bundled version, or installs it.
// Returns the exit code: 0, or 1 when the install failed.
[[nodiscard]] int install_bundled_switch(const LauncherPaths& paths, const os::Clock& clock,
                                         LauncherLog& log);

}  // namespace zorvi::launcher

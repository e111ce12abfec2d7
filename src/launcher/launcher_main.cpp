/*
 * Runs the launcher from its arguments to its exit code. It computes the paths and opens the log
 * first, since the later steps use both. An acting switch does its one job and returns; without
 * one, the legacy clean-up runs, the crash record is read, and the candidate phase starts versions
 * through SystemHost. The phase changes the crash record in place, and the record is trimmed and
 * saved whether or not a version became ready.
 */
#include "launcher/launcher_main.h"

#include <fmt/format.h>

#include "launcher/arguments.h"
#include "launcher/bundled_install.h"
#include "launcher/candidate_phase.h"
#include "launcher/launch_state.h"
#include "launcher/launcher_log.h"
#include "launcher/launcher_paths.h"
#include "launcher/legacy_cleanup.h"
#include "launcher/stage_two_start.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/file_system.h"
#include "os/known_folders.h"
#include "os/path_text.h"
#include "os/user_messages.h"
#include "release/data_paths.h"
#include "release/file_paths.h"

namespace zorvi::launcher {

namespace {

constexpr std::string_view could_not_start_title = "Zorvi could not start";
constexpr std::string_view could_not_start_text =
    "Zorvi could not start the desktop app. Please reinstall Zorvi.";

// The candidate phase's view of the real system.
class SystemHost final : public StageTwoHost {
  public:
    // Only the forwarded arguments are owned. The paths, environment, clock and log are kept by
    // reference and must outlive the host; in launcher_main they are locals declared before it.
    SystemHost(const LauncherPaths& paths, const os::EnvSnapshot& env, std::vector<std::string> forwarded,
               const os::Clock& clock, LauncherLog& log)
        : paths_(paths), env_(env), forwarded_(std::move(forwarded)), clock_(clock), log_(log) {}

    std::optional<release::BundledRelease> read_bundled_manifest() override {
        return release::read_release_manifest(paths_.bundled_folder);
    }
    std::vector<release::InstalledVersion> list_installed() override {
        return release::list_installed_stage_two(paths_.stage_two_root);
    }
    Result<LaunchCandidate> install_bundled() override { return install_bundled_stage_two(paths_); }
    std::filesystem::path bundled_exe_path(std::string_view version) override {
        return release::version_folder_path(paths_.stage_two_root, version) /
               std::string(release::stage_two_executable_name);
    }
    bool exists(const std::filesystem::path& path) override { return os::exists(path); }
    LaunchOutcome run(const LaunchCandidate& candidate) override {
        return run_candidate(candidate, forwarded_, env_, paths_, clock_, log_);
    }
    // Writes the record as it stands, without pruning folders or dropping records; that waits for
    // save_launch_state at the end of the run.
    void write_state(const LaunchState& state) override {
        write_launch_state_file(state, paths_.launch_state_file);
    }
    void log(std::string_view message) override { log_.write(message); }

  private:
    const LauncherPaths& paths_;
    const os::EnvSnapshot& env_;
    std::vector<std::string> forwarded_;
    const os::Clock& clock_;
    LauncherLog& log_;
};

// The system is asked first because the first argument is whatever the parent process passed,
// perhaps a relative path or a bare name. With neither, the path is empty, and launcher_paths then
// leaves the launcher folder empty too.
std::filesystem::path own_path(const std::vector<std::string>& arguments) {
    if (auto path = os::executable_path()) {
        return *path;
    }
    return arguments.empty() ? std::filesystem::path() : os::path_from_utf8(arguments.front());
}

// Without a temporary folder the ready files go below the data root, which every start can write.
std::filesystem::path temp_folder_or(const std::filesystem::path& fallback) {
    auto temp = os::temp_folder();
    return temp ? *temp : fallback;
}

// Removes the old program first and its profile data second. While the program is still in use the
// profile is left alone, because the running app may be working with it. When no old install was
// found the profile clean-up still runs, since data can outlive the program.
void clean_up_legacy(const os::EnvSnapshot& env, const LauncherPaths& paths, LauncherLog& log) {
    LegacyCleanup result = clean_up_legacy_install(env, paths);
    if (result == LegacyCleanup::in_use) {
        log.write("Legacy per-user Zorvi: InUse.");
        return;
    }
    if (result == LegacyCleanup::removed) {
        log.write(fmt::format("Legacy per-user Zorvi: {}.", legacy_cleanup_name(result)));
    }
    clean_up_legacy_profile(env, log);
}

}  // namespace

int launcher_main() {
    const std::vector<std::string> arguments = os::command_line_arguments();
    const os::EnvSnapshot env = os::capture_environment();
    const std::filesystem::path launcher = own_path(arguments);
    const std::filesystem::path data_root = release::data_root(env);
    const LauncherPaths paths = launcher_paths(env, launcher, temp_folder_or(data_root));
    const os::SystemClock clock;
    LauncherLog log(clock);
    log.open(paths.logs_folder);

    // Both the search for an acting switch and the arguments forwarded to stage two start from
    // this list; the raw arguments serve only to find the launcher's own path.
    const std::vector<std::string> trusted = trusted_arguments(arguments);
    if (auto acting = find_acting_switch(trusted)) {
        switch (*acting) {
            // The open log lies below the data root and goes with it. LauncherLog holds no file
            // between messages, so it does not keep the folder from being removed.
            case ActingSwitch::uninstall_stage_two:
                (void)release::remove_folder_tree(release::data_root(env));
                return 0;
            case ActingSwitch::remove_legacy_machine_install:
                remove_legacy_machine_install();
                return 0;
            // The one path whose result becomes the exit code; the others return 0.
            case ActingSwitch::install_bundled_stage_two:
                return install_bundled_switch(paths, clock, log);
        }
    }

    // Runs on a normal start only, since each switch above has returned, and before any candidate
    // is started.
    clean_up_legacy(env, paths, log);

    LaunchState state = read_launch_state(paths.launch_state_file);
    SystemHost host(paths, env, filter_forwarded_args(trusted), clock, log);
    if (auto ready = run_candidate_phase(host, state)) {
        // A start that worked clears the version's earlier failures. Without this, a version that
        // failed twice and then came up would have one attempt left at the next start instead of
        // three. It has to come before the save, which writes what the map holds.
        remove_record(state, ready->version);
        save_launch_state(paths, std::move(state), ready->version);
        return 0;
    }
    // No version is kept from pruning here, and the counts of versions still installed stay. A
    // version that has used up its three failures is therefore not started again next time.
    save_launch_state(paths, std::move(state), std::nullopt);
    log.write(fmt::format("{}: {}", could_not_start_title, could_not_start_text));
    os::show_error_message(could_not_start_title, could_not_start_text);
    return 0;
}

}  // namespace zorvi::launcher

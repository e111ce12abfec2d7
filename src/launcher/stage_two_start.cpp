/*
 * Runs one start attempt from hand-over to verdict. run_candidate picks a fresh ready file, passes
 * its path to the child through the environment, and lets wait_for_ready poll for that file, the
 * child's exit and the deadline, in this order. Only the deadline leads to stop_hung_stage_two.
 * The wait sees the process through the StartedStageTwo interface, so it can run against a
 * scripted child as well.
 */
#include "launcher/stage_two_start.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/settings.h"
#include "base/uuid.h"
#include "launcher/launcher_log.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/process.h"
#include "release/data_paths.h"

namespace zorvi::launcher {

namespace {

// Folds ASCII only, whatever the locale; names that differ in the case of a non-ASCII letter stay
// different.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal takes no end for `b` and would read past a
// shorter one.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Borrows the process, which must outlive this object; run_candidate keeps both on its stack.
class ChildProcess final : public StartedStageTwo {
  public:
    explicit ChildProcess(os::Process& process) : process_(process) {}

    std::optional<bool> has_exited() override {
        // Two layers: a failed query gives none, while a successful query without a code means the
        // child still runs.
        auto code = process_.exit_code();
        if (!code) {
            return std::nullopt;
        }
        return code->has_value();
    }

    void stop_tree() override { (void)os::stop_process_tree(process_); }

  private:
    os::Process& process_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> handover_environment(
    const os::EnvSnapshot& env, const std::filesystem::path& launcher_path,
    const std::filesystem::path& ready_file) {
    const std::pair<std::string, std::string> handover[] = {
        {"ZORVI_DESKTOP_BOOTSTRAPPER", os::path_to_utf8(launcher_path)},
        {"ZORVI_DESKTOP_BOOTSTRAPPER_DIR",
         launcher_path.has_filename() ? os::path_to_utf8(launcher_path.parent_path()) : std::string()},
        {"ZORVI_DESKTOP_BOOTSTRAPPER_VERSION", std::string(settings::launcher_version)},
        {std::string(release::ready_file_variable), os::path_to_utf8(ready_file)},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : env) {
        // Snapshot entries with a hand-over name are dropped, not overwritten, so that a stale
        // "zorvi_desktop_ready_file" cannot reach the child beside the new value.
        bool replaced = std::any_of(std::begin(handover), std::end(handover), [&](const auto& pair) {
            return same_name_ignoring_case(pair.first, name);
        });
        if (!replaced) {
            out.emplace_back(name, value);
        }
    }
    out.insert(out.end(), std::begin(handover), std::end(handover));
    return out;
}

std::string ready_file_name(std::uint32_t launcher_pid) {
    return fmt::format("ready-{}-{}", launcher_pid, uuid_v4());
}

LaunchOutcome wait_for_ready(const os::Clock& clock, const std::function<bool()>& ready_file_exists,
                             StartedStageTwo& child, LauncherLog& log) {
    const auto deadline = clock.steady_now() + ready_deadline;
    while (true) {
        if (ready_file_exists()) {
            return LaunchOutcome::ready;
        }
        // An unknown state (none) does not equal true, so the wait goes on until the deadline.
        if (child.has_exited() == true) {
            // The child may have written the file between the check above and its exit, so the
            // file is looked at once more before this counts as a crash.
            return ready_file_exists() ? LaunchOutcome::ready : LaunchOutcome::crashed;
        }
        if (clock.steady_now() >= deadline) {
            if (ready_file_exists()) {
                return LaunchOutcome::ready;
            }
            // Unknown counts as still running here, so the stop is attempted. A child found to
            // have exited by now needs no stop, yet the outcome stays timeout.
            if (child.has_exited() != true) {
                stop_hung_stage_two(clock, child, log);
            }
            return LaunchOutcome::timeout;
        }
        clock.sleep_for(ready_poll_interval);
    }
}

// Asks for the stop once, then only polls. When the grace period runs out it logs and returns, and
// the caller reports a timeout either way.
void stop_hung_stage_two(const os::Clock& clock, StartedStageTwo& child, LauncherLog& log) {
    child.stop_tree();
    const auto deadline = clock.steady_now() + stop_grace;
    while (child.has_exited() != true) {
        if (clock.steady_now() >= deadline) {
            log.write(hung_stage_two_message);
            return;
        }
        clock.sleep_for(stop_grace_poll_interval);
    }
}

LaunchOutcome run_candidate(const LaunchCandidate& candidate, const std::vector<std::string>& forwarded,
                            const os::EnvSnapshot& env, const LauncherPaths& paths, const os::Clock& clock,
                            LauncherLog& log) {
    (void)os::create_folders(paths.ready_folder);
    const std::filesystem::path ready_file = paths.ready_folder / ready_file_name(os::current_process_id());
    (void)os::remove_file(ready_file);

    os::ProcessOptions options;
    options.program = candidate.exe_path;
    options.arguments = forwarded;
    options.environment = handover_environment(env, paths.launcher_path, ready_file);
    options.new_process_group = true;
    options.no_window = false;
    // A program that cannot be started is reported like one that exited early, so callers see a
    // single failure outcome for both.
    auto process = os::Process::start(options);
    if (!process) {
        log.write(fmt::format("Could not start {}: {}", os::path_to_utf8(candidate.exe_path),
                              process.error().message));
        return LaunchOutcome::crashed;
    }
    ChildProcess child(*process);
    LaunchOutcome outcome = wait_for_ready(
        clock, [&] { return os::exists(ready_file); }, child, log);
    // Done for every outcome, and only after the wait, since `child` still refers to this process
    // until then.
    process->release();
    (void)os::remove_file(ready_file);
    return outcome;
}

}  // namespace zorvi::launcher

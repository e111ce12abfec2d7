// One start attempt of a stage two: the hand-over (arguments, environment, ready file), the wait for its
// ready file, and the stop of one that hangs. One thread; waiting polls through the clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/candidate_phase.h"
#include "launcher/launcher_paths.h"
#include "os/clock.h"
#include "os/environment.h"

namespace zorvi::launcher {

class LauncherLog;

inline constexpr auto ready_deadline = std::chrono::seconds(30);
inline constexpr auto ready_poll_interval = std::chrono::milliseconds(250);
// After the tree was stopped, how long the child gets to be gone before the next attempt starts anyway.
inline constexpr auto stop_grace = std::chrono::seconds(5);
inline constexpr auto stop_grace_poll_interval = std::chrono::milliseconds(50);

inline constexpr std::string_view hung_stage_two_message =
    "A hung stage two did not exit after it was stopped; launching anyway.";

// The child's environment: the snapshot, then the four hand-over variables, which replace any snapshot
// entry of the same name in any letter case (Windows' names are case-insensitive).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> handover_environment(
    const os::EnvSnapshot& env, const std::filesystem::path& launcher_path,
    const std::filesystem::path& ready_file);

// "ready-<launcher pid>-<random UUID>": a new name for every attempt, so that no earlier file counts.
[[nodiscard]] std::string ready_file_name(std::uint32_t launcher_pid);

// The child as the wait sees it.
class StartedStageTwo {
  public:
    virtual ~StartedStageTwo() = default;
    // Whether it has exited; none when the system could not say.
    [[nodiscard]] virtual std::optional<bool> has_exited() = 0;
    // Ends it with every process it started.
    virtual void stop_tree() = 0;
};

// Ready as soon as the ready file exists; Crashed when the child exits without it; Timeout after the
// deadline, when a child that still runs is stopped and given the grace period.
[[nodiscard]] LaunchOutcome wait_for_ready(const os::Clock& clock,
                                           const std::function<bool()>& ready_file_exists,
                                           StartedStageTwo& child, LauncherLog& log);

// Stops a hung child and waits up to the grace period for it to be gone.
void stop_hung_stage_two(const os::Clock& clock, StartedStageTwo& child, LauncherLog& log);

// Starts the candidate's program with the hand-over and waits for it. The launcher keeps nothing of a child
// that became ready.
[[nodiscard]] LaunchOutcome run_candidate(const LaunchCandidate& candidate,
                                          const std::vector<std::string>& forwarded,
                                          const os::EnvSnapshot& env, const LauncherPaths& paths,
                                          const os::Clock& clock, LauncherLog& log);

}  // namespace zorvi::launcher

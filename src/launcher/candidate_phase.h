// Which stage-two versions the launcher tries, in which order, and how often: the two newest installed
// versions, then a fresh reinstall of the bundled one, each started again after a failure until its crash
// count passes the threshold. The phase decides; a StageTwoHost does the work. One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "launcher/launch_state.h"
#include "release/manifest.h"
#include "release/version_folders.h"

namespace zorvi::launcher {

enum class CandidateSource { installed, bundled };
enum class LaunchOutcome { ready, crashed, timeout };

struct LaunchCandidate {
    std::string version;
    std::filesystem::path exe_path;
    CandidateSource source = CandidateSource::installed;
};

// A version whose recorded count is above this is not started again.
inline constexpr std::uint32_t crash_threshold = 2;
// Installed versions tried before the bundled reinstall.
inline constexpr std::size_t installed_candidates = 2;

[[nodiscard]] std::string_view source_name(CandidateSource source);
[[nodiscard]] std::string_view outcome_name(LaunchOutcome outcome);

// What the phase needs of the world.
class StageTwoHost {
  public:
    virtual ~StageTwoHost() = default;
    [[nodiscard]] virtual std::optional<release::BundledRelease> read_bundled_manifest() = 0;
    [[nodiscard]] virtual std::vector<release::InstalledVersion> list_installed() = 0;
    [[nodiscard]] virtual Result<LaunchCandidate> install_bundled() = 0;
    [[nodiscard]] virtual std::filesystem::path bundled_exe_path(std::string_view version) = 0;
    [[nodiscard]] virtual bool exists(const std::filesystem::path& path) = 0;
    [[nodiscard]] virtual LaunchOutcome run(const LaunchCandidate& candidate) = 0;
    virtual void write_state(const LaunchState& state) = 0;
    virtual void log(std::string_view message) = 0;
};

// Whether the bundled version is greater than every installed one (always so when none is installed).
[[nodiscard]] bool bundled_is_newest(std::string_view bundled_version,
                                     const std::vector<release::InstalledVersion>& installed);

// The two newest installed versions, then the bundled reinstall when a bundled manifest exists.
[[nodiscard]] std::vector<LaunchCandidate> build_candidates(
    const std::vector<release::InstalledVersion>& installed,
    const std::optional<std::string>& bundled_version, const std::filesystem::path& bundled_exe);

// Runs the whole phase and returns the candidate that became ready, if any. `state` holds the crash counts
// as read from the file and is kept current, written after every failed attempt and every reinstall.
[[nodiscard]] std::optional<LaunchCandidate> run_candidate_phase(StageTwoHost& host, LaunchState& state);

}  // namespace zorvi::launcher

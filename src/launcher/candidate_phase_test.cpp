/*
 * Runs run_candidate_phase against a scripted host held in memory and checks which versions start,
 * how often, from which source, and which crash counts remain. A test fills FakeHost and a
 * LaunchState, runs the phase, and then reads back what the host recorded and how the state
 * changed, since the phase edits the state it is given. The host touches no disk and starts no
 * process. The last test needs no host and checks the version comparison alone.
 */
#include "launcher/candidate_phase.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace zorvi::launcher {
namespace {

namespace fs = std::filesystem;

// A world of installed versions whose starts end as scripted, newest last in `installed`.
class FakeHost final : public StageTwoHost {
  public:
    std::vector<std::string> installed;  // oldest first
    std::optional<std::string> bundled;
    // Makes install_bundled return an error before it changes `installed`, so a failed install
    // leaves the list as it was.
    bool install_fails = false;
    std::map<std::string, std::deque<LaunchOutcome>> outcomes;  // default: crashed
    std::vector<std::string> started;                           // "version/Source"
    std::vector<std::string> logs;
    std::vector<LaunchState> writes;
    int installs = 0;
    // Holds version names, not paths; exists() reduces a path to its version folder before it
    // looks here.
    std::set<std::string> missing_exe;

    std::optional<release::BundledRelease> read_bundled_manifest() override {
        if (!bundled) {
            return std::nullopt;
        }
        return release::BundledRelease{*bundled, "bundled/app.zip", std::nullopt};
    }
    // Hands the list over newest first by walking it backwards. Nothing is sorted, so a test has
    // to write its versions oldest first: {"1.0.0", "2.0.0"} is listed as 2.0.0, then 1.0.0.
    std::vector<release::InstalledVersion> list_installed() override {
        std::vector<release::InstalledVersion> list;
        for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
            list.push_back({*it, fs::path("stage2") / *it, fs::path("stage2") / *it / "Zorvi.exe", 0});
        }
        return list;
    }
    Result<LaunchCandidate> install_bundled() override {
        // Counted before the failure check, so failed attempts count too.
        ++installs;
        if (install_fails) {
            return fail("disk on fire");
        }
        // A reinstall removes the old entry first, so the version moves to the newest place and is
        // not listed twice. `bundled` must be set here, because it is dereferenced unchecked.
        std::erase(installed, *bundled);
        installed.push_back(*bundled);
        return LaunchCandidate{*bundled, bundled_exe_path(*bundled), CandidateSource::bundled};
    }
    fs::path bundled_exe_path(std::string_view version) override {
        return fs::path("stage2") / std::string(version) / "Zorvi.exe";
    }
    bool exists(const fs::path& path) override {
        // For "stage2/2.0.0/Zorvi.exe" the parent's last part is "2.0.0", the name looked up in
        // missing_exe.
        return !missing_exe.contains(path.parent_path().filename().string());
    }
    LaunchOutcome run(const LaunchCandidate& candidate) override {
        started.push_back(candidate.version + "/" + std::string(source_name(candidate.source)));
        // The reference matters: popping must shorten the stored script, so that the next start of
        // this version gets the next outcome. A version without a script gets an empty queue here
        // and crashes, as does one whose script has run out.
        auto& queue = outcomes[candidate.version];
        if (queue.empty()) {
            return LaunchOutcome::crashed;
        }
        LaunchOutcome outcome = queue.front();
        queue.pop_front();
        return outcome;
    }
    void write_state(const LaunchState& state) override { writes.push_back(state); }
    void log(std::string_view message) override { logs.emplace_back(message); }
};

using Names = std::vector<std::string>;

TEST(CandidatePhase, TriesOnlyTheTwoNewestInstalledVersions) {
    FakeHost host;
    host.installed = {"1.0.0", "2.0.0", "3.0.0"};
    LaunchState state;
    EXPECT_FALSE(run_candidate_phase(host, state));
    EXPECT_EQ(host.started, (Names{"3.0.0/Installed", "3.0.0/Installed", "3.0.0/Installed", "2.0.0/Installed",
                                   "2.0.0/Installed", "2.0.0/Installed"}));
    // Nothing is scripted, so every start crashes: three for 3.0.0, then three for 2.0.0, and none
    // for 1.0.0.
    EXPECT_EQ(state, (LaunchState{{"2.0.0", 3}, {"3.0.0", 3}}));
    // One write for each counted crash, 3 + 3, so a launcher that dies midway still leaves the
    // counts so far on disk.
    EXPECT_EQ(host.writes.size(), 6u);
    EXPECT_EQ(host.logs.front(), "Stage two 3.0.0 (Installed): Crashed");
}

TEST(CandidatePhase, InstallsANewerBundledVersionAndFallsBackToItsReinstall) {
    FakeHost host;
    host.bundled = "1.4.0";
    LaunchState state;
    // The first three outcomes use up the installed copy, and the timeout counts like a crash.
    // After the reinstall the fourth outcome is a new failure and the fifth is ready.
    host.outcomes["1.4.0"] = {LaunchOutcome::crashed, LaunchOutcome::timeout, LaunchOutcome::crashed,
                              LaunchOutcome::crashed, LaunchOutcome::ready};
    auto ready = run_candidate_phase(host, state);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->source, CandidateSource::bundled);
    // One install ahead, because nothing was installed, and one reinstall after the three
    // failures.
    EXPECT_EQ(host.installs, 2);
    EXPECT_EQ(host.started, (Names{"1.4.0/Installed", "1.4.0/Installed", "1.4.0/Installed", "1.4.0/Bundled",
                                   "1.4.0/Bundled"}));
    // The reinstall cleared the record; one more failure followed it.
    EXPECT_EQ(state, (LaunchState{{"1.4.0", 1}}));
    EXPECT_EQ(host.logs.back(), "Stage two 1.4.0 (Bundled): Ready");
}

// Only a bundled version that is strictly newer is installed ahead of the starts; here both are
// 1.4.0, so the installed copy is used as it is.
TEST(CandidatePhase, AnEqualInstalledVersionPreventsTheInstallAhead) {
    FakeHost host;
    host.installed = {"1.4.0"};
    host.bundled = "1.4.0";
    host.outcomes["1.4.0"] = {LaunchOutcome::ready};
    LaunchState state;
    auto ready = run_candidate_phase(host, state);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->source, CandidateSource::installed);
    EXPECT_EQ(host.installs, 0);
}

TEST(CandidatePhase, CrashRecordsDecideHowOftenAVersionStarts) {
    struct Case {
        std::uint32_t recorded;
        std::size_t starts;
    };
    // A version has three failures in all, so it gets three minus the recorded count: 0 gives 3
    // starts, 2 gives 1, and 3 gives none. The largest 32-bit count must give none as well, which
    // catches a subtraction or an increment that wraps.
    for (const Case& c : {Case{0, 3}, Case{2, 1}, Case{3, 0}, Case{4294967295u, 0}}) {
        FakeHost host;
        host.installed = {"2.0.0"};
        LaunchState state{{"2.0.0", c.recorded}};
        EXPECT_FALSE(run_candidate_phase(host, state));
        EXPECT_EQ(host.started.size(), c.starts) << c.recorded;
    }
}

TEST(CandidatePhase, FailedInstallsAreLoggedAndSkipped) {
    FakeHost host;
    host.installed = {"1.0.0"};
    host.bundled = "2.0.0";
    host.install_fails = true;
    host.outcomes["1.0.0"] = {LaunchOutcome::ready};
    // The record of 3 already bars 1.0.0, so its scripted ready outcome is never reached. That
    // leaves the bundled version, whose install fails both ahead of the starts and as the last
    // resort.
    LaunchState state{{"1.0.0", 3}};
    EXPECT_FALSE(run_candidate_phase(host, state));
    EXPECT_EQ(host.logs, (Names{"Bundled stage two 2.0.0 not installed: disk on fire",
                                "Bundled reinstall failed: disk on fire"}));
    EXPECT_TRUE(host.started.empty());
}

TEST(CandidatePhase, AMissingProgramIsSkippedWithoutACount) {
    FakeHost host;
    host.installed = {"1.0.0", "2.0.0"};
    host.missing_exe = {"2.0.0"};
    host.outcomes["1.0.0"] = {LaunchOutcome::ready};
    LaunchState state;
    auto ready = run_candidate_phase(host, state);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->version, "1.0.0");
    // 2.0.0 was never started, so it gets no crash count and causes no write; a program that is
    // absent is not one that crashed.
    EXPECT_TRUE(state.empty());
    EXPECT_TRUE(host.writes.empty());
}

TEST(CandidatePhase, BundledNewestComparesByVersionOrder) {
    auto listed = [](const Names& names) {
        std::vector<release::InstalledVersion> list;
        list.reserve(names.size());
        for (const auto& n : names) {
            list.push_back({n, {}, {}, 0});
        }
        return list;
    };
    // Numbers are compared as numbers: 10 is above 9, although "1.10.0" sorts before "1.9.0" as
    // text.
    EXPECT_TRUE(bundled_is_newest("1.10.0", listed({"1.9.0", "1.2.0"})));
    // A pre-release ranks below its release, so 1.10.0-rc.1 does not stand in the way; the entry
    // 1.10 does.
    EXPECT_FALSE(bundled_is_newest("1.10.0", listed({"1.9.0", "1.10.0-rc.1", "1.10"})));
    EXPECT_FALSE(bundled_is_newest("1.10.0-rc.1", listed({"1.10.0"})));
    // With nothing installed, any bundled version is the newest.
    EXPECT_TRUE(bundled_is_newest("0.0.1", {}));
}

}  // namespace
}  // namespace zorvi::launcher

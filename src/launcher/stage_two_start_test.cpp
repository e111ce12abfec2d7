/*
 * Checks the wait and the hand-over without starting a process. The scripted child and the ready
 * condition read the same manual clock as the wait, so each event falls at a chosen offset and the
 * stop can be timed exactly. The hand-over tests look at the finished environment list and at the
 * file names.
 */
#include "launcher/stage_two_start.h"

#include <gtest/gtest.h>

#include "launcher/launcher_log.h"

namespace zorvi::launcher {
namespace {

using namespace std::chrono_literals;

// A child whose life is scripted against the manual clock.
class ScriptedChild final : public StartedStageTwo {
  public:
    // No `exits_after` means the child runs until stopped; with `survives_stop` even the stop has
    // no effect. The clock is held by reference and must outlive the child.
    ScriptedChild(const os::ManualClock& clock, std::optional<std::chrono::milliseconds> exits_after,
                  bool survives_stop = false)
        : clock_(clock),
          start_(clock.steady_now()),
          exits_after_(exits_after),
          survives_stop_(survives_stop) {}

    std::optional<bool> has_exited() override {
        if (stopped_ && !survives_stop_) {
            return true;
        }
        // Yields false when no exit is scripted, never none, so the unknown state does not occur
        // in these tests.
        return exits_after_ && clock_.steady_now() - start_ >= *exits_after_;
    }
    void stop_tree() override {
        stopped_ = true;
        stopped_at_ = clock_.steady_now() - start_;
    }

    bool stopped_ = false;
    std::chrono::steady_clock::duration stopped_at_{};

  private:
    const os::ManualClock& clock_;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::milliseconds> exits_after_;
    bool survives_stop_;
};

// Both times are offsets from the start of the wait; none means the event never happens.
struct WaitCase {
    const char* name;
    std::optional<std::chrono::milliseconds> ready_after;
    std::optional<std::chrono::milliseconds> exits_after;
    LaunchOutcome expected;
    bool stopped;
};

TEST(WaitForReady, Outcomes) {
    // In the rows where file and exit fall together, ready must win because the file is checked
    // first. The exit at 10 s is noticed on the poll after 40 sleeps of 250 ms.
    const WaitCase cases[] = {
        {"ready at once", 0ms, std::nullopt, LaunchOutcome::ready, false},
        {"ready and exits at once", 0ms, 0ms, LaunchOutcome::ready, false},
        {"ready after 29 s", 29000ms, std::nullopt, LaunchOutcome::ready, false},
        {"exits at 10 s", std::nullopt, 10000ms, LaunchOutcome::crashed, false},
        {"hangs", std::nullopt, std::nullopt, LaunchOutcome::timeout, true},
        {"ready before exit", 1000ms, 1000ms, LaunchOutcome::ready, false},
    };
    for (const WaitCase& c : cases) {
        os::ManualClock clock;
        LauncherLog log(clock);
        ScriptedChild child(clock, c.exits_after);
        const auto start = clock.steady_now();
        auto ready = [&] { return c.ready_after && clock.steady_now() - start >= *c.ready_after; };
        EXPECT_EQ(wait_for_ready(clock, ready, child, log), c.expected) << c.name;
        EXPECT_EQ(child.stopped_, c.stopped) << c.name;
        if (c.stopped) {
            // The deadline is noticed on a poll, so the stop may come up to one poll interval
            // late, but never early.
            EXPECT_GE(child.stopped_at_, 30s);
            EXPECT_LT(child.stopped_at_, 30s + 250ms);
        }
    }
}

TEST(WaitForReady, AChildThatSurvivesItsStopGetsTheGracePeriod) {
    os::ManualClock clock;
    LauncherLog log(clock);
    ScriptedChild child(clock, std::nullopt, true);
    const auto start = clock.steady_now();
    EXPECT_EQ(wait_for_ready(
                  clock, [] { return false; }, child, log),
              LaunchOutcome::timeout);
    // 30 s to the deadline plus 5 s of grace; the 300 ms of slack are one 250 ms poll and one 50
    // ms poll.
    EXPECT_GE(clock.steady_now() - start, 35s);
    EXPECT_LT(clock.steady_now() - start, 35s + 300ms);
}

TEST(Handover, EnvironmentReplacesTheHandoverVariablesInAnyCase) {
    // The second entry differs from the hand-over name in case only and must go; the "=C:" entry
    // must survive although its name starts with an equals sign.
    os::EnvSnapshot env{{"PATH", "/bin"}, {"zorvi_desktop_ready_file", "stale"}, {"=C:", "C:\\"}};
    auto child =
        handover_environment(env, std::filesystem::path("/opt/zorvi/zorvi-launcher"), "/tmp/r/ready-1-x");
    std::map<std::string, std::string> seen(child.begin(), child.end());
    // Counted on the list because the map would hide duplicates: three entries, less the stale
    // one, plus four make six.
    EXPECT_EQ(child.size(), 6u);
    EXPECT_EQ(seen["PATH"], "/bin");
    EXPECT_EQ(seen["=C:"], "C:\\");
    EXPECT_FALSE(seen.contains("zorvi_desktop_ready_file"));
    EXPECT_EQ(seen["ZORVI_DESKTOP_READY_FILE"], "/tmp/r/ready-1-x");
    EXPECT_EQ(seen["ZORVI_DESKTOP_BOOTSTRAPPER"], "/opt/zorvi/zorvi-launcher");
    EXPECT_EQ(seen["ZORVI_DESKTOP_BOOTSTRAPPER_DIR"], "/opt/zorvi");
    EXPECT_EQ(seen["ZORVI_DESKTOP_BOOTSTRAPPER_VERSION"], "2.0.0");
}

TEST(Handover, ReadyFileNamesAreNewEachTime) {
    std::string a = ready_file_name(5120);
    // A UUID's text has 36 characters, so the name has 11 + 36 = 47.
    EXPECT_EQ(a.size(), std::string("ready-5120-").size() + 36);
    EXPECT_TRUE(a.starts_with("ready-5120-"));
    // The process id is the same, so only the UUID can tell the two names apart.
    EXPECT_NE(a, ready_file_name(5120));
}

}  // namespace
}  // namespace zorvi::launcher

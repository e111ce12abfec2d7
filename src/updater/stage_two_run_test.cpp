/*
 * Runs the stage-two updater end to end against a feed made of files in a scratch folder, and
 * checks the returned status, what lies on disk, the saved state, the log lines and the events. A
 * test publishes a manifest with its archive, sets up the recording host, builds an Updater and
 * calls check_for_update. Each call of updater() makes a new object, so attempts and installed
 * versions carry over from run to run through the files below the scratch folder. The manual clock
 * stands still, which makes ages, deferrals and backoff exact. The two tests that look at download
 * progress serve the same folder through a FeedPeer instead of file URLs.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "os/file_time.h"
#include "peers/feed_peer.h"
#include "release/file_names.h"
#include "release/timestamp.h"
#include "release/version_folders.h"
#include "updater/feed_fixture_test.h"

namespace zorvi::updater {
namespace {

using testing::FixedSignatureCheck;
using testing::RecordingHost;
using testing::SigningKey;

// Seconds since the Unix epoch. The clock starts here, and the decision table counts its relative
// times back from it.
constexpr std::uint64_t start_time = 1'700'000'000;

// GoogleTest builds a new fixture for each test, so tests share nothing. The rows of a table test
// do share one fixture and have to reset folders, host and signature check themselves.
class StageTwoRun : public ::testing::Test {
  protected:
    StageTwoRun() {
        EXPECT_TRUE(os::create_folders(scratch_ / "feed"));
        EXPECT_TRUE(os::create_folders(scratch_ / "resources"));
        EXPECT_TRUE(os::create_folders(scratch_ / "tmp"));
        host_.resources = scratch_ / "resources";
        // The updater derives its install folder from this variable, so stage2() below has to
        // spell out the same path.
        host_.environment["LOCALAPPDATA"] = (scratch_ / "local").string();
        // While this is set it takes the place of the setup's primary address; one test erases it
        // to reach the primary and the fallback.
        host_.environment["ZORVI_DESKTOP_STAGE2_BASE_URL"] = base();
    }

    [[nodiscard]] std::string base() const { return testing::file_url(scratch_ / "feed"); }
    [[nodiscard]] std::filesystem::path stage2() const {
        return scratch_ / "local" / "Zorvi" / "Desktop" / "stage2";
    }
    [[nodiscard]] std::filesystem::path state_file() const { return stage2() / "update-state.json"; }

    // The folder behind the primary address is never created, and only the pinned-key test creates
    // the fallback one.
    Updater updater(std::string built_in_key = {}) {
        UpdaterSetup setup;
        setup.stage_two = {.primary = testing::file_url(scratch_ / "nowhere"),
                           .fallback = testing::file_url(scratch_ / "fallback")};
        setup.built_in_key = std::move(built_in_key);
        setup.temp_folder = scratch_ / "tmp";
        // The Updater is built straight in the caller's object, so it needs no copy or move
        // constructor.
        return Updater(host_, signature_, clock_, setup);
    }

    // Publishes a release below `folder` of the feed; the archive holds Zorvi.exe unless told otherwise.
    void publish(const std::string& version, const std::string& extra = {}, const std::string& folder = {},
                 bool with_digest = true, bool with_exe = true) {
        std::filesystem::path where = scratch_ / "feed" / folder;
        // A fatal assertion in a helper leaves only the helper; the calling test goes on after it.
        ASSERT_TRUE(os::create_folders(where));
        // Uses the folder form of the version, in which 2.1.0+7 becomes 2.1.0_7, so the name suits
        // both a file and the manifest's url.
        std::string name = "Zorvi-" + release::sanitize_version_dir_name(version) + ".zip";
        std::map<std::string, std::string> files = {{"resources/app.txt", version}};
        if (with_exe) {
            files["Zorvi.exe"] = "program " + version;
        }
        // The archive has to be on disk before the manifest is built, since the digest is taken
        // from the written file.
        testing::write_zip(where / name, files);
        std::string manifest = fmt::format("version: {}\nfiles:\n  - url: {}\n", version, name);
        if (with_digest) {
            // The four spaces put the digest inside the files entry; `extra` follows without
            // indentation and so adds top-level keys such as rollback.
            manifest += fmt::format("    sha512: {}\n", testing::sha512_base64(where / name));
        }
        manifest += extra;
        ASSERT_TRUE(os::write_file(where / "latest.yml", manifest));
        if (key_) {
            // The signature covers the exact bytes of the manifest, `extra` included, so nothing
            // may be appended to the text after this. The line break belongs to the signature file
            // alone.
            ASSERT_TRUE(os::write_file(where / "latest.yml.sig", key_->sign_base64(manifest) + "\n"));
        }
    }

    // Places a version as if an earlier run had installed it. Its content "installed ..." differs
    // from the "program ..." that publish() packs, so a test can tell whether the file was
    // replaced.
    void install(const std::string& version, std::int64_t age_seconds) {
        std::filesystem::path exe = stage2() / release::sanitize_version_dir_name(version) / "Zorvi.exe";
        ASSERT_TRUE(os::create_folders(exe.parent_path()));
        ASSERT_TRUE(os::write_file(exe, "installed " + version));
        // Set after the content, because writing the file would renew the time. Installed versions
        // are ranked by this time, so a smaller age makes a version newer whatever its number.
        ASSERT_TRUE(os::set_write_time(
            exe, os::file_time_from(clock_.system_now() - std::chrono::seconds(age_seconds))));
    }

    // Declared first, so it is destroyed last, after the members that hold paths into it.
    os::ScratchFolder scratch_;
    RecordingHost host_;
    FixedSignatureCheck signature_;
    os::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(start_time))};
    // While null, publish() writes no signature file. A test that wants signed manifests sets it
    // before publishing.
    std::unique_ptr<SigningKey> key_;
};

// One row: the world before the run, then the answer expected from it. Text fields left empty
// write no file, which is how a row says that a source is absent.
struct DecisionCase {
    std::string_view name;
    std::string running;
    std::string offered;
    std::string extra;    // manifest lines
    std::string policy;   // the packaged policy file, when not empty
    std::string state;    // update-state.json before the run, when not empty
    std::string crashes;  // the launcher's crash map, when not empty
    bool manual = false;
    std::string expect_status;
    std::string expect_version;
    // Compared only when set; most rows leave the reason open.
    std::optional<std::string> expect_reason = std::nullopt;
};

// Each row sets one rule against another. A floor above the running version skips the pin and
// turns "disabled" into "below-floor", force gets past the disable switch, and a manual check gets
// past the backoff. Up-to-date, disabled and rolled-back report the running version, while pinned,
// deferred, backoff and gave-up report the offered one.
TEST_F(StageTwoRun, DecisionsInTheirOrder) {
    // With a deferral of 7 days, a release 3 days old (259,200 seconds) still waits, and one 8
    // days old is through.
    std::string three_days_ago = release::format_timestamp(start_time - std::uint64_t{3} * 86400);
    std::string eight_days_ago = release::format_timestamp(start_time - std::uint64_t{8} * 86400);
    // 1,800 seconds after a first failure is still within the backoff, so the same state gives
    // "backoff" for an automatic check and "update-ready" for a manual one.
    std::string half_hour_ago = std::to_string(start_time - 1800);
    // For the crash rows the limit lies between 2 and 3: two crashes of the offered version still
    // let it in, three keep the running one. For "releaseDate: soon" there is no date to count
    // from, so the deferral starts when the version is first seen, which is this run.
    const std::vector<DecisionCase> cases = {
        {"newer", "2.0.0", "2.1.0", "", "", "", "", false, "update-ready", "2.1.0"},
        {"same", "2.0.0", "2.0.0", "", "", "", "", false, "up-to-date", "2.0.0"},
        {"older", "2.1.0", "2.0.0", "", "", "", "", false, "up-to-date", "2.1.0"},
        {"older with rollback", "2.1.0", "2.0.0", "rollback: true\n", "", "", "", false, "update-ready",
         "2.0.0"},
        {"pre-release running stays", "2.2.0-beta.1", "2.1.0", "rollback: true\n", "", "", "", false,
         "up-to-date", "2.2.0-beta.1"},
        {"disabled", "2.0.0", "2.1.0", "", R"({"disableStage2Updates": true})", "", "", false, "disabled",
         "2.0.0"},
        {"disabled below floor", "2.0.0", "2.1.0", "minimumSupportedVersion: 2.1.0\n",
         R"({"disableStage2Updates": true})", "", "", false, "below-floor", "2.1.0"},
        {"disabled but forced", "2.0.0", "2.1.0", "force: true\n", R"({"disableStage2Updates": true})", "",
         "", false, "update-ready", "2.1.0"},
        {"pinned below the offer", "2.0.0", "2.2.0", "", R"({"pinStage2Version": "2.1.0"})", "", "", false,
         "pinned", "2.2.0"},
        {"pinned and offered older", "2.1.0", "2.0.0", "", R"({"pinStage2Version": "2.1.0"})", "", "", false,
         "pinned", "2.0.0"},
        {"floor skips the pin", "2.0.0", "2.2.0", "minimumSupportedVersion: 2.1.0\n",
         R"({"pinStage2Version": "2.1.0"})", "", "", false, "update-ready", "2.2.0"},
        {"deferred", "2.0.0", "2.1.0", "releaseDate: " + three_days_ago + "\n",
         R"({"deferStage2UpdatesDays": 7})", "", "", false, "deferred", "2.1.0"},
        {"deferral over", "2.0.0", "2.1.0", "releaseDate: " + eight_days_ago + "\n",
         R"({"deferStage2UpdatesDays": 7})", "", "", false, "update-ready", "2.1.0"},
        {"deferred from first sight", "2.0.0", "2.1.0", "releaseDate: soon\n",
         R"({"deferStage2UpdatesDays": 7})", "", "", false, "deferred", "2.1.0"},
        {"two crashes", "2.0.0", "2.1.0", "", "", "", R"({"2.1.0": 2})", false, "update-ready", "2.1.0"},
        {"three crashes", "2.0.0", "2.1.0", "", "", "", R"({"2.1.0": 3})", false, "rolled-back", "2.0.0"},
        {"crashes under the folder name", "2.0.0", "2.1.0+7", "", "", "", R"({"2.1.0_7": 3})", false,
         "rolled-back", "2.0.0"},
        {"backoff", "2.0.0", "2.1.0", "", "",
         R"({"versions": {"2.1.0": {"attempts": 1, "lastFailureAt": )" + half_hour_ago + "}}}", "", false,
         "backoff", "2.1.0"},
        {"backoff skipped by hand", "2.0.0", "2.1.0", "", "",
         R"({"versions": {"2.1.0": {"attempts": 1, "lastFailureAt": )" + half_hour_ago + "}}}", "", true,
         "update-ready", "2.1.0"},
        {"gave up", "2.0.0", "2.1.0", "", "",
         R"({"versions": {"2.1.0": {"attempts": 5, "lastFailureAt": 1, "lastFailureReason": "disk-full"}}})",
         "", false, "gave-up", "2.1.0", "disk-full"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)os::remove_tree(scratch_ / "local");
        (void)os::remove_file(host_.resources / "zorvi-desktop-policy.json");
        // The removal above took this folder along with the state, crash map and installs of the
        // row before, any of which could change this row's answer. It must exist again before the
        // files below are written into it and its parent.
        ASSERT_TRUE(os::create_folders(stage2()));
        host_.version = c.running;
        // Overwrites latest.yml. Archives of earlier rows stay in the feed, but the manifest names
        // just this one.
        publish(c.offered, c.extra);
        if (!c.policy.empty()) {
            ASSERT_TRUE(os::write_file(host_.resources / "zorvi-desktop-policy.json", c.policy));
        }
        if (!c.state.empty()) {
            ASSERT_TRUE(os::write_file(state_file(), c.state));
        }
        if (!c.crashes.empty()) {
            // The crash map lies beside the stage2 folder, not in it. A row's `{"2.1.0": 3}` is
            // written as `{"crashes":{"2.1.0": 3}}`.
            ASSERT_TRUE(os::write_file(stage2().parent_path() / "launch-state.json",
                                       R"({"crashes":)" + c.crashes + "}"));
        }
        Json status = updater().check_for_update(c.manual);
        EXPECT_EQ(status.value("status", ""), c.expect_status) << status.dump();
        EXPECT_EQ(status.value("version", ""), c.expect_version) << status.dump();
        if (c.expect_reason) {
            EXPECT_EQ(status.value("reason", ""), *c.expect_reason);
        }
        bool installed = os::exists(stage2() / release::sanitize_version_dir_name(c.offered) / "Zorvi.exe");
        // No row starts with an installed version, so the program can be there only if this run
        // placed it.
        EXPECT_EQ(installed, c.expect_status == "update-ready");
        // Read back from disk, to show that refusals such as "disabled" or "pinned" are recorded
        // as well as updates.
        auto state = load_update_state(state_file());
        ASSERT_TRUE(state.last_check);
        EXPECT_EQ(state.last_check->status, c.expect_status);
        EXPECT_EQ(state.last_check->at, start_time);
    }
}

TEST_F(StageTwoRun, AnUpdateIsPlacedNewestAndAnnounced) {
    install("2.0.0", 3600);
    publish("2.1.0");
    host_.version = "2.0.0";
    Json status = updater().check_for_update(false);
    // Compares the whole object, so an unexpected extra key such as "withdrawn" fails too.
    EXPECT_EQ(status, (Json{{"status", "update-ready"}, {"version", "2.1.0"}, {"channel", "stable"}}));
    auto installed = release::list_installed_stage_two(stage2());
    // Fatal, because front() on an empty list would be undefined.
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed.front().version, "2.1.0");
    EXPECT_EQ(os::read_file(installed.front().exe_path).value(), "program 2.1.0");
    EXPECT_FALSE(os::exists(stage2() / ".partial-2.1.0"));
    EXPECT_FALSE(os::exists(scratch_ / "tmp" / "zorvi-stage2" / "zorvi-stage2-2.1.0.zip"));
    // Exactly one event: an automatic run sends no update_progress, unlike the manual one tested
    // further down.
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(host_.events().front().first, "update_downloaded");
    EXPECT_TRUE(host_.logged("[updater] stage two 2.1.0: update-ready (used from the next launch)"));
    EXPECT_TRUE(
        host_.logged("[updater] No pinned manifest key; trusting latest.yml over HTTPS and sha512 only."));
}

// Each row breaks one thing and leaves the rest in order, so the reason can come from that alone.
// signature_valid concerns the program's signature, not the manifest's.
struct FailureCase {
    std::string_view name;
    bool with_digest;
    bool with_exe;
    bool signature_valid;
    bool corrupt_digest;
    std::string reason;
    std::string message;
};

TEST_F(StageTwoRun, FailuresCountAndLeaveNothingBehind) {
    const std::vector<FailureCase> cases = {
        {"no digest", false, true, true, false, "checksum-mismatch",
         "Downloaded stage-two archive failed sha512 verification."},
        {"wrong digest", true, true, true, true, "checksum-mismatch",
         "Downloaded stage-two archive failed sha512 verification."},
        {"no program", true, false, true, false, "extract-failed", "the archive has no Zorvi.exe"},
        {"unsigned program", true, true, false, false, "signature-invalid",
         "the executable is not validly signed by the publisher"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)os::remove_tree(scratch_ / "local");
        // Log lines and events of the previous row could otherwise satisfy the checks below.
        // Removing the local folder likewise resets the count, so that each row sees attempt 1.
        host_.clear();
        host_.version = "2.0.0";
        signature_.valid = c.signature_valid;
        publish("2.1.0", "", "", c.with_digest, c.with_exe);
        if (c.corrupt_digest) {
            std::string text = os::read_file(scratch_ / "feed" / "latest.yml").value();
            // Skips the 8 characters of "sha512: " and swaps the first 4 of the digest, which
            // keeps its length. The row must have been published with a digest, or find() would
            // give no usable position.
            text.replace(text.find("sha512: ") + 8, 4, "AAAA");
            ASSERT_TRUE(os::write_file(scratch_ / "feed" / "latest.yml", text));
        }
        Json status = updater().check_for_update(true);
        EXPECT_EQ(status.value("status", ""), "failed");
        EXPECT_EQ(status.value("reason", ""), c.reason);
        EXPECT_EQ(status.value("attempts", 0), 1);
        EXPECT_TRUE(host_.logged(fmt::format("[updater] stage two 2.1.0: failed ({}, attempt 1, manual): {}",
                                             c.reason, c.message)));
        EXPECT_FALSE(os::exists(stage2() / "2.1.0"));
        EXPECT_FALSE(os::exists(stage2() / ".partial-2.1.0"));
        EXPECT_FALSE(os::exists(scratch_ / "tmp" / "zorvi-stage2" / "zorvi-stage2-2.1.0.zip"));
        auto events = host_.events();
        ASSERT_FALSE(events.empty());
        // Looks at the last event, since a manual run may send progress before it fails.
        EXPECT_EQ(events.back().first, "update_fail");
        EXPECT_EQ(events.back().second,
                  Json::array({Json{
                      {"reason", c.reason}, {"version", "2.1.0"}, {"attempts", 1}, {"gaveUp", false}}}));
        EXPECT_EQ(load_update_state(state_file()).versions.at("2.1.0").attempts, 1u);
    }
    signature_.valid = true;
}

// The archive lacks the program, so every run fails while extracting. Manual checks skip the
// backoff, which lets five runs fail at the same clock time; the attempts add up in the state
// file, and the automatic check afterwards answers from it.
TEST_F(StageTwoRun, TheFifthFailureGivesUp) {
    publish("2.1.0", "", "", true, false);
    for (int i = 0; i < 5; ++i) {
        // Leaves only the fifth run's log and events for the checks after the loop.
        host_.clear();
        (void)updater().check_for_update(true);
    }
    EXPECT_TRUE(host_.logged("[updater] stage two 2.1.0: gave-up after 5 attempts"));
    EXPECT_EQ(host_.events().back().second[0]["gaveUp"], true);
    EXPECT_EQ(updater().check_for_update(false).value("status", ""), "gave-up");
}

TEST_F(StageTwoRun, AnOfflineFeedIsRecordedWithoutChannelOrEvent) {
    host_.environment["ZORVI_DESKTOP_STAGE2_BASE_URL"] = testing::file_url(scratch_ / "absent");
    Json status = updater().check_for_update(false);
    // Without a manifest there is no version or channel to report, and no attempt is counted in
    // the answer.
    EXPECT_EQ(status, (Json{{"status", "offline"}, {"reason", "offline"}}));
    EXPECT_TRUE(host_.events().empty());
    EXPECT_TRUE(host_.logged("[updater] stage two: offline"));
    auto state = load_update_state(state_file());
    ASSERT_TRUE(state.last_check);
    EXPECT_FALSE(state.last_check->channel);
}

TEST_F(StageTwoRun, APinnedKeyRefusesUnsignedAndForgedManifestsAndFallsBack) {
    // Has to come before publish(), which signs only when a key is there.
    key_ = std::make_unique<SigningKey>();
    publish("2.1.0");
    std::string key = key_->public_pem();

    Json signed_run = updater(key).check_for_update(false);
    EXPECT_EQ(signed_run.value("status", ""), "update-ready");

    (void)os::remove_tree(scratch_ / "local");
    // Keeps the manifest as it was signed; the fallback feed later gets this text without a
    // signature file.
    std::string text = os::read_file(scratch_ / "feed" / "latest.yml").value();
    // One more line break leaves the YAML's meaning alone but not its bytes, so the old signature
    // no longer fits.
    ASSERT_TRUE(os::write_file(scratch_ / "feed" / "latest.yml", text + "\n"));
    host_.clear();
    EXPECT_EQ(updater(key).check_for_update(false),
              (Json{{"status", "untrusted"}, {"reason", "feed-untrusted"}}));
    EXPECT_TRUE(host_.logged("[updater] latest.yml signature is invalid; refusing update."));

    // An unsigned copy in the fallback feed.
    ASSERT_TRUE(os::create_folders(scratch_ / "fallback"));
    ASSERT_TRUE(os::write_file(scratch_ / "fallback" / "latest.yml", text));
    host_.clear();
    // Now the setup's own addresses count: the primary folder does not exist, so the run moves on
    // to the fallback, where the same key check applies.
    host_.environment.erase("ZORVI_DESKTOP_STAGE2_BASE_URL");
    (void)updater(key).check_for_update(false);
    EXPECT_TRUE(host_.logged("[updater] latest.yml signature missing; refusing update."));
    EXPECT_TRUE(host_.logged(fmt::format("[updater] stage two: no verified feed at {} (Offline); trying {}",
                                         testing::file_url(scratch_ / "nowhere"),
                                         testing::file_url(scratch_ / "fallback"))));
}

// 2.2.0-beta.1 beats 2.1.0 because the numbers before the hyphen are compared first.
TEST_F(StageTwoRun, TheInsidersFeedWinsOnlyWithANewerVersion) {
    publish("2.1.0");
    publish("2.2.0-beta.1", "", "insiders");
    ASSERT_TRUE(
        os::write_file(host_.resources / "zorvi-desktop-policy.json", R"({"updateChannel": "insiders"})"));
    Json status = updater().check_for_update(false);
    EXPECT_EQ(status.value("version", ""), "2.2.0-beta.1");
    EXPECT_EQ(status.value("channel", ""), "insiders");

    (void)os::remove_tree(scratch_ / "local");
    // Both feeds now offer 2.1.0, and the tie goes to stable. The policy file lies in the
    // resources folder, so it outlasts the removal of the local one.
    publish("2.1.0", "", "insiders");
    status = updater().check_for_update(false);
    EXPECT_EQ(status.value("version", ""), "2.1.0");
    EXPECT_EQ(status.value("channel", ""), "stable");
}

TEST_F(StageTwoRun, AVersionNoLongerOfferedIsWithdrawnButTheRunningOneStays) {
    install("2.0.0", 7200);
    // Written last, so it ranks first and would be the next to start, although the feed now offers
    // 2.0.0.
    install("2.1.0", 60);
    publish("2.0.0");
    host_.version = "2.0.0";
    Json status = updater().check_for_update(false);
    EXPECT_EQ(status, (Json{{"status", "up-to-date"},
                            {"version", "2.0.0"},
                            {"channel", "stable"},
                            {"withdrawn", Json::array({"2.1.0"})}}));
    EXPECT_FALSE(os::exists(stage2() / "2.1.0"));
    EXPECT_TRUE(os::exists(stage2() / "2.0.0" / "Zorvi.exe"));
    EXPECT_TRUE(host_.logged("[updater] stage two 2.1.0: no longer offered; removed before it starts"));
    EXPECT_EQ(host_.events().back().first, "update_withdrawn");
}

// A rollback to a version that is already on disk needs no second install, only a new rank.
TEST_F(StageTwoRun, AnInstalledOlderVersionIsOnlyMarkedNewest) {
    install("2.0.0", 7200);
    install("2.1.0", 60);
    publish("2.0.0", "rollback: true\n");
    host_.version = "2.1.0";
    EXPECT_EQ(updater().check_for_update(false).value("status", ""), "update-ready");
    // The old content shows that the program was not unpacked again.
    EXPECT_EQ(os::read_file(stage2() / "2.0.0" / "Zorvi.exe").value(), "installed 2.0.0");
    // 2.0.0 was 7,200 seconds old against 60 for 2.1.0, so it can come first only if the run
    // renewed its time.
    EXPECT_EQ(release::list_installed_stage_two(stage2()).front().version, "2.0.0");
}

TEST_F(StageTwoRun, ASecondCheckDuringARunAnswersChecking) {
    publish("2.1.0");
    Updater running = updater();
    // Held until the test ends, so the check below must answer at once rather than wait. Being
    // declared after `running`, the guard unlocks before the Updater is destroyed.
    std::lock_guard held(running.update_lock());
    EXPECT_EQ(running.check_for_update(true), (Json{{"status", "checking"}}));
    // A check turned away this way leaves no record, unlike the decisions above.
    EXPECT_FALSE(os::exists(state_file()));
}

TEST_F(StageTwoRun, ADownloadStopsWhereItPassesTheManifestsSize) {
    peers::FeedPeer peer(scratch_ / "feed");
    host_.environment["ZORVI_DESKTOP_STAGE2_BASE_URL"] = peer.base_url();
    // Bytes that do not compress, so that the archive is as large as its content.
    std::string noise(2'000'000, '\0');
    // A fixed start value gives the same archive on every run.
    std::uint32_t state = 12345;
    for (char& c : noise) {
        // Unsigned arithmetic wraps at 2^32 by definition. The first step gives 21,562,465,348,
        // which wraps to 87,628,868, and its top byte is 5.
        state = state * 1664525 + 1013904223;
        // Takes the top byte, since the low bits of such a generator repeat after short periods
        // and would compress.
        c = static_cast<char>(state >> 24);
    }
    std::filesystem::path where = scratch_ / "feed";
    testing::write_zip(where / "big.zip", {{"Zorvi.exe", noise}});
    // About a twentieth of the archive. The digest in the manifest is right, so the size is the
    // one thing that can stop the download.
    constexpr std::uint64_t stated = 100'000;
    ASSERT_TRUE(
        os::write_file(where / "latest.yml",
                       fmt::format("version: 2.1.0\nfiles:\n  - url: big.zip\n    sha512: {}\n    size: {}\n",
                                   testing::sha512_base64(where / "big.zip"), stated)));
    Json status = updater().check_for_update(true);
    EXPECT_EQ(status.value("status", ""), "failed");
    EXPECT_TRUE(host_.logged(fmt::format(
        "[updater] stage two 2.1.0: failed (offline, attempt 1, manual): download: The download is larger "
        "than the {} bytes its manifest states: {}/big.zip",
        stated, peer.base_url())));
    // The page's progress tells how far the download went.
    for (const auto& [channel, arguments] : host_.events()) {
        // Progress must not pass the stated size either, so the excess is never reported as
        // transferred.
        if (channel == "update_progress") {
            EXPECT_LE(arguments[0]["transferred"].get<std::uint64_t>(), stated);
        }
    }
    EXPECT_FALSE(os::exists(scratch_ / "tmp" / "zorvi-stage2" / "zorvi-stage2-2.1.0.zip"));
    EXPECT_FALSE(os::exists(stage2() / "2.1.0"));
}

TEST_F(StageTwoRun, AManualDownloadReportsProgressOncePerPercent) {
    peers::FeedPeer peer(scratch_ / "feed");
    host_.environment["ZORVI_DESKTOP_STAGE2_BASE_URL"] = peer.base_url();
    // No key: a feed on this machine over plain HTTP is still taken.
    std::string big(3'000'000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    std::filesystem::path where = scratch_ / "feed";
    testing::write_zip(where / "big.zip", {{"Zorvi.exe", big}});
    // The manifest's other form, with path and sha512 at the top level and no files list. It
    // states no size, which is why the first progress event has neither total nor percent.
    ASSERT_TRUE(
        os::write_file(where / "latest.yml", fmt::format("version: 2.1.0\npath: big.zip\nsha512: {}\n",
                                                         testing::sha512_base64(where / "big.zip"))));
    EXPECT_EQ(updater().check_for_update(true).value("status", ""), "update-ready");
    std::vector<Json> progress;
    for (const auto& [channel, arguments] : host_.events()) {
        if (channel == "update_progress") {
            progress.push_back(arguments[0]);
        }
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(),
              (Json{{"version", "2.1.0"}, {"transferred", 0}, {"total", nullptr}, {"percent", nullptr}}));
    EXPECT_EQ(progress.back()["percent"], 100);
    // Starts at 2 to compare entries 1 and 2 first: entry 0 has a null percent, on which
    // get<int>() would throw. Strictly rising values mean that no percent is reported twice.
    for (std::size_t i = 2; i < progress.size(); ++i) {
        EXPECT_LT(progress[i - 1]["percent"].get<int>(), progress[i]["percent"].get<int>());
    }
}

}  // namespace
}  // namespace zorvi::updater

#include <gtest/gtest.h>

#include "updater/feed_fixture_test.h"

namespace zorvi::updater {
namespace {

TEST(PathIsWithin, ComparesFoldersNotPrefixes) {
    struct Case {
        std::string_view path;
        std::string_view folder;
        bool within;
    };
    const Case cases[] = {
        {"c:/program files/Zorvi/", "C:\\Program Files", true},
        {"C:\\Program Files", "C:\\Program Files\\", true},
        {"C:\\Program FilesX\\Zorvi", "C:\\Program Files", false},
        {"C:\\anything", "", false},
        {"C:\\anything", " / ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
    }
}

TEST(ChannelArgument, IsExact) {
    EXPECT_EQ(parse_channel_arg(Json{{"channel", "insiders"}}).value(), UpdateChannel::insiders);
    for (const Json& bad :
         {Json{{"channel", "Stable"}}, Json{{"channel", " stable"}}, Json("stable"), Json(nullptr)}) {
        auto parsed = parse_channel_arg(bad);
        ASSERT_FALSE(parsed) << bad.dump();
        EXPECT_EQ(parsed.error(), "Unknown update channel.");
    }
}

class DesktopStatus : public ::testing::Test {
  protected:
    DesktopStatus() {
        host_.resources = scratch_.path();
        host_.environment["LOCALAPPDATA"] = (scratch_ / "local").string();
        host_.version = "2.0.9";
    }
    Updater updater() {
        return Updater(host_, signature_, clock_, UpdaterSetup{.temp_folder = scratch_.path()});
    }
    [[nodiscard]] std::filesystem::path state_file() const {
        return scratch_ / "local" / "Zorvi" / "Desktop" / "stage2" / "update-state.json";
    }

    os::ScratchFolder scratch_;
    testing::RecordingHost host_;
    testing::FixedSignatureCheck signature_;
    os::ManualClock clock_;
};

TEST_F(DesktopStatus, WithNothingKnown) {
    EXPECT_EQ(updater().desktop_status().dump(),
              R"({"shellVersion":"2.0.9","launcherVersion":null,"installMode":"unknown",)"
              R"("updatePolicy":{"disabled":false,"pinnedTo":null,"deferDays":null,"source":null},)"
              R"("lastCheck":{"at":null,"status":null,"channel":null},)"
              R"("updateChannel":{"effective":"stable","requested":"stable","lockedByPolicy":false},)"
              R"("lastFailure":null,"minimumSupportedVersion":null,"belowFloor":false})");
}

TEST_F(DesktopStatus, ReportsStatePolicyAndInstall) {
    host_.environment["ZORVI_DESKTOP_BOOTSTRAPPER_VERSION"] = "2.0.0";
    host_.environment["ZORVI_DESKTOP_BOOTSTRAPPER_DIR"] = "C:/Users/a/AppData/Local/Programs/Zorvi";
    host_.environment["LOCALAPPDATA"] = (scratch_ / "local").string();
    host_.environment["USERPROFILE"] = "c:\\users\\A";
    ASSERT_TRUE(os::write_file(scratch_ / "zorvi-desktop-policy.json", R"({"deferStage2UpdatesDays": 3})"));
    ASSERT_TRUE(os::create_folders(state_file().parent_path()));
    ASSERT_TRUE(os::write_file(state_file(), R"({"versions": {
        "2.1.0": {"attempts": 2, "lastFailureAt": 1709251200, "lastFailureReason": "disk-full"},
        "2.1.1": {"attempts": 1, "lastFailureAt": 1709251200},
        "2.2.0": {"attempts": 0, "lastFailureAt": 1809251200}},
        "lastCheck": {"at": 0, "status": "failed"}, "minimumSupportedVersion": "2.1.0"})"));
    Json status = updater().desktop_status();
    EXPECT_EQ(status["launcherVersion"], "2.0.0");
    EXPECT_EQ(status["installMode"], "per-user");
    EXPECT_EQ(status["updatePolicy"]["deferDays"], 3);
    EXPECT_EQ(status["updatePolicy"]["source"], "packaged");
    EXPECT_EQ(status["lastCheck"],
              (Json{{"at", "1970-01-01T00:00:00Z"}, {"status", "failed"}, {"channel", nullptr}}));
    EXPECT_EQ(
        status["lastFailure"],
        (Json{{"version", "2.1.1"}, {"reason", "unknown"}, {"attempts", 1}, {"at", "2024-03-01T00:00:00Z"}}));
    EXPECT_EQ(status["belowFloor"], true);

    host_.environment["ZORVI_DESKTOP_BOOTSTRAPPER_DIR"] = "C:/Program Files/Zorvi/";
    EXPECT_EQ(updater().desktop_status()["installMode"], "per-machine");
}

TEST_F(DesktopStatus, AChannelChoiceIsStoredAndStartsARunOnlyWhenItsEffectChanges) {
    Updater u = updater();
    EXPECT_EQ(u.set_update_channel(UpdateChannel::stable).value(),
              (Json{{"channel", "stable"}, {"requested", "stable"}, {"lockedByPolicy", false}}));
    EXPECT_EQ(load_update_state(state_file()).requested_channel, UpdateChannel::stable);
    EXPECT_EQ(host_.threads_started(), 0u);

    EXPECT_EQ(u.set_update_channel(UpdateChannel::insiders).value()["channel"], "insiders");
    EXPECT_EQ(host_.threads_started(), 1u);
    EXPECT_TRUE(host_.logged("[updater] update channel requested insiders, in effect insiders"));

    ASSERT_TRUE(os::write_file(scratch_ / "zorvi-desktop-policy.json", R"({"updateChannel": "stable"})"));
    EXPECT_EQ(u.set_update_channel(UpdateChannel::stable).value(),
              (Json{{"channel", "stable"}, {"requested", "stable"}, {"lockedByPolicy", true}}));
    EXPECT_EQ(u.set_update_channel(UpdateChannel::insiders).value(),
              (Json{{"channel", "stable"}, {"requested", "insiders"}, {"lockedByPolicy", true}}));
    EXPECT_EQ(host_.threads_started(), 1u);
    EXPECT_TRUE(
        host_.logged("[updater] update channel requested insiders, in effect stable (locked by policy)"));
    Json status = u.desktop_status();
    EXPECT_EQ(status["updateChannel"],
              (Json{{"effective", "stable"}, {"requested", "insiders"}, {"lockedByPolicy", true}}));
}

}  // namespace
}  // namespace zorvi::updater

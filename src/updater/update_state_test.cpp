#include "updater/update_state.h"

#include <gtest/gtest.h>

#include "os/file_system.h"
#include "os/scratch_folder_test.h"

namespace zorvi::updater {
namespace {

TEST(UpdateState, DamagedFilesReadAsEmpty) {
    os::ScratchFolder scratch;
    std::filesystem::path file = scratch / "update-state.json";
    const char* damaged[] = {
        R"({"versions": {"2.1.0": {"attempts": -1}}})",
        R"({"versions": {"2.1.0": {"attempts": 1.5}}})",
        R"({"lastCheck": {"at": 5}})",
        R"({"lastCheck": {"at": 5, "status": 3}})",
        R"({"requestedChannel": "insiders", "requestedChannel": "stable"})",
        // Only damage or a hand repeats a version: the writer names each once.
        R"({"versions": {"2.1.0": {"attempts": 1}, "2.1.0": {"attempts": 4}}})",
        R"({"versions": {}} trailing)",
        "[]",
    };
    for (const char* text : damaged) {
        ASSERT_TRUE(os::write_file(file, text));
        UpdateState state = load_update_state(file);
        EXPECT_TRUE(state.versions.empty()) << text;
        EXPECT_FALSE(state.requested_channel) << text;
        EXPECT_FALSE(state.last_check) << text;
    }
    EXPECT_FALSE(load_update_state(scratch / "absent.json").last_check);
}

TEST(UpdateState, ReadsLeniently) {
    os::ScratchFolder scratch;
    std::filesystem::path file = scratch / "update-state.json";
    ASSERT_TRUE(
        os::write_file(file, R"({"versions": {"2.1.0": {"attempts": 2, "lastFailureReason": "gremlins",
        "lastFailureAt": null}}, "requestedChannel": "Insiders", "lastCheck": {"at": 9, "status": "offline",
        "channel": "insiders"}, "other": 1})"));
    UpdateState state = load_update_state(file);
    EXPECT_EQ(state.versions.at("2.1.0").attempts, 2u);
    EXPECT_EQ(state.versions.at("2.1.0").last_failure_reason, FailureReason::unknown);
    EXPECT_FALSE(state.versions.at("2.1.0").last_failure_at);
    EXPECT_EQ(state.requested_channel, UpdateChannel::stable);
    EXPECT_EQ(state.last_check->channel, UpdateChannel::insiders);
}

TEST(UpdateState, SavesTheDocumentShapeAndReadsItBack) {
    os::ScratchFolder scratch;
    std::filesystem::path file = scratch / "stage2" / "update-state.json";
    ASSERT_TRUE(save_update_state({}, file));
    EXPECT_EQ(os::read_file(file).value(), "{\n  \"versions\": {}\n}");

    UpdateState state;
    record_failed_attempt(state, "2.1.0", FailureReason::disk_full, 100);
    state.last_check = CheckRecord{.at = 100, .status = "failed", .channel = UpdateChannel::stable};
    state.minimum_supported_version = "2.0.0";
    state.requested_channel = UpdateChannel::insiders;
    ASSERT_TRUE(save_update_state(state, file));
    EXPECT_EQ(
        os::read_file(file).value(),
        "{\n  \"versions\": {\n    \"2.1.0\": {\n      \"attempts\": 1,\n      \"lastFailureAt\": 100,\n"
        "      \"lastFailureReason\": \"disk-full\",\n      \"firstSeenAt\": 100\n    }\n  },\n"
        "  \"lastCheck\": {\n    \"at\": 100,\n    \"status\": \"failed\",\n    \"channel\": \"stable\"\n  "
        "},\n"
        "  \"minimumSupportedVersion\": \"2.0.0\",\n  \"requestedChannel\": \"insiders\"\n}");
    EXPECT_EQ(serialize_update_state(load_update_state(file)), serialize_update_state(state));
    EXPECT_EQ(os::list_folder(file.parent_path()).value().size(), 1u);  // no temporary file left
}

TEST(Backoff, WaitsDoubleAfterEachFailureAndGivesUpAtTheFifth) {
    constexpr std::uint64_t t = 1'000'000;
    struct Case {
        std::uint32_t failures;
        std::uint64_t now;
        bool manual;
        BackoffState expected;
    };
    const Case cases[] = {
        {0, t, false, BackoffNone{}},        {1, t + 3599, false, BackoffUntil{t + 3600}},
        {1, t + 3600, false, BackoffNone{}}, {4, t + 28799, false, BackoffUntil{t + 28800}},
        {5, t + 999999, false, GaveUp{5}},   {5, t, true, BackoffNone{}},
        {2, t, true, BackoffNone{}},
    };
    for (const Case& c : cases) {
        UpdateState state;
        (void)version_record_entry(state, "2.1.0");
        for (std::uint32_t i = 0; i < c.failures; ++i) {
            record_failed_attempt(state, "2.1.0", FailureReason::offline, t);
        }
        BackoffState got = backoff_state(state, "2.1.0", c.now, c.manual);
        ASSERT_EQ(got.index(), c.expected.index()) << c.failures << " " << c.now;
        if (auto* until = std::get_if<BackoffUntil>(&got)) {
            EXPECT_EQ(until->until, std::get<BackoffUntil>(c.expected).until);
        }
        if (auto* gave_up = std::get_if<GaveUp>(&got)) {
            EXPECT_EQ(gave_up->attempts, std::get<GaveUp>(c.expected).attempts);
        }
    }
}

TEST(UpdateState, FailureBookkeepingKeepsTheFirstSighting) {
    UpdateState state;
    version_record_entry(state, "2.1.0").first_seen_at = 5;
    EXPECT_EQ(record_failed_attempt(state, "2.1.0", FailureReason::offline, 50), 1u);
    EXPECT_EQ(state.versions["2.1.0"].first_seen_at, 5u);
    clear_version_failures(state, "2.1.0");
    EXPECT_EQ(state.versions["2.1.0"].attempts, 0u);
    EXPECT_FALSE(state.versions["2.1.0"].last_failure_at);
    EXPECT_EQ(state.versions["2.1.0"].first_seen_at, 5u);
    EXPECT_EQ(channel_feed_url(UpdateChannel::insiders, "https://h/stage2//"), "https://h/stage2/insiders");
    EXPECT_EQ(channel_feed_url(UpdateChannel::stable, "https://h/stage2/"), "https://h/stage2");
}

}  // namespace
}  // namespace zorvi::updater

#include "release/stage_two_unpack.h"

#include <gtest/gtest.h>

#include "os/file_system.h"
#include "os/scratch_folder_test.h"

namespace zorvi::release {
namespace {

TEST(FailureReasons, ClassifyFileErrorsByTheirWindowsNumber) {
    struct Case {
        std::uint32_t code;
        std::optional<FailureReason> reason;
    };
    const Case cases[] = {
        {os::win_error::sharing_violation, FailureReason::file_locked},
        {os::win_error::lock_violation, FailureReason::file_locked},
        {os::win_error::busy, FailureReason::file_locked},
        {os::win_error::disk_full, FailureReason::disk_full},
        {os::win_error::disk_quota_exceeded, FailureReason::disk_full},
        {os::win_error::access_denied, FailureReason::permission_denied},
        {os::win_error::write_protect, FailureReason::permission_denied},
        {os::win_error::file_not_found, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_reason_of_io_error(os::system_error(c.code)), c.reason) << c.code;
    }
    for (auto reason : {FailureReason::offline, FailureReason::checksum_mismatch, FailureReason::unknown}) {
        EXPECT_EQ(parse_failure_reason(failure_reason_text(reason)), reason);
    }
    EXPECT_EQ(parse_failure_reason("Offline"), std::nullopt);
}

TEST(UnpackStageTwo, PassesAPriorFailureOnWithoutTouchingTheFolder) {
    os::ScratchFolder scratch;
    ASSERT_TRUE(os::create_folders(scratch / "dest"));
    os::ManualClock clock;
    auto prior = StepFailure{.message = "earlier", .reason = FailureReason::checksum_mismatch};
    auto result = unpack_stage_two(prior, scratch / "none.zip", scratch / "dest", clock);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, "earlier");
    EXPECT_EQ(result->reason, FailureReason::checksum_mismatch);
    EXPECT_TRUE(os::exists(scratch / "dest"));
}

TEST(UnpackStageTwo, ClearsAnEarlierAttemptAndFailsOnceForADamagedArchive) {
    os::ScratchFolder scratch;
    ASSERT_TRUE(os::create_folders(scratch / "dest"));
    ASSERT_TRUE(os::write_file(scratch / "dest" / "stale.txt", "old"));
    ASSERT_TRUE(os::write_file(scratch / "bad.zip", "not a zip"));
    os::ManualClock clock;
    auto before = clock.steady_now();
    auto result = unpack_stage_two(std::nullopt, scratch / "bad.zip", scratch / "dest", clock);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->message.starts_with("unpack: ")) << result->message;
    EXPECT_EQ(result->reason, FailureReason::extract_failed);
    EXPECT_FALSE(os::exists(scratch / "dest" / "stale.txt"));
    EXPECT_EQ(clock.steady_now(), before);  // not a locked file: no retry pause
}

TEST(ClearEarlierAttempt, AMissingFolderCountsAsCleared) {
    os::ScratchFolder scratch;
    EXPECT_FALSE(clear_earlier_attempt(scratch / "absent"));
}

}  // namespace
}  // namespace zorvi::release

#include "release/stage_two_unpack.h"

#include "release/archive.h"
#include "release/file_paths.h"

namespace zorvi::release {

std::optional<StepFailure> clear_earlier_attempt(const std::filesystem::path& folder) {
    auto removed = remove_folder_tree(folder);
    if (removed) {
        return std::nullopt;
    }
    return StepFailure{
        .message = "could not clear an earlier attempt: " + removed.error().message,
        .reason = failure_reason_of_io_error(removed.error()).value_or(FailureReason::extract_failed)};
}

std::optional<StepFailure> unpack_stage_two(std::optional<StepFailure> prior,
                                            const std::filesystem::path& archive,
                                            const std::filesystem::path& destination,
                                            const os::Clock& clock) {
    if (prior) {
        return prior;
    }
    for (int attempt = 1;; ++attempt) {
        std::optional<StepFailure> failure = clear_earlier_attempt(destination);
        if (!failure) {
            auto extracted = extract_archive(archive, destination);
            if (extracted) {
                return std::nullopt;
            }
            failure = StepFailure{
                .message = "unpack: " + extracted.error().message,
                .reason =
                    failure_reason_of_io_error(extracted.error()).value_or(FailureReason::extract_failed)};
        }
        if (failure->reason != FailureReason::file_locked || attempt >= locked_tries) {
            return failure;
        }
        clock.sleep_for(locked_retry_pause);
    }
}

}  // namespace zorvi::release

// The update run's unpack step: clearing what an earlier attempt left, unpacking the archive, and trying
// again while another program (a virus scanner, say) holds a file open. Blocking; the caller's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "os/clock.h"
#include "release/failure_reason.h"

namespace zorvi::release {

// A failed step of an update: the sentence for the log and the reason the update state records.
struct StepFailure {
    std::string message;
    FailureReason reason = FailureReason::unknown;
};

// Long enough for a scanner to finish with a fresh file; four tries, so at most three pauses.
inline constexpr std::chrono::seconds locked_retry_pause{2};
inline constexpr int locked_tries = 4;

// Removes the folder with everything in it; a folder that is not there counts as cleared. Fails with
// "could not clear an earlier attempt: {error}" and the error's reason, extract_failed by default.
[[nodiscard]] std::optional<StepFailure> clear_earlier_attempt(const std::filesystem::path& folder);

// Returns `prior` unchanged when it holds a failure. Otherwise clears the destination and unpacks the
// archive into it, pausing on `clock` and trying again while the failure is file_locked. Fails with the
// clearing message or "unpack: {error}" with the error's reason, extract_failed by default.
[[nodiscard]] std::optional<StepFailure> unpack_stage_two(std::optional<StepFailure> prior,
                                                          const std::filesystem::path& archive,
                                                          const std::filesystem::path& destination,
                                                          const os::Clock& clock);

}  // namespace zorvi::release

// Why an update step failed, as the update state records it and the page is told, and the classification
// of file errors into those reasons. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "os/error.h"
#include "release/io_error.h"

namespace zorvi::release {

enum class FailureReason {
    offline,
    feed_untrusted,
    checksum_mismatch,
    signature_invalid,
    file_locked,
    permission_denied,
    disk_full,
    extract_failed,
    unknown,
};

// "offline", "feed-untrusted", ..., "unknown".
[[nodiscard]] std::string_view failure_reason_text(FailureReason reason);
// The reason a text names; nothing for any other text.
[[nodiscard]] std::optional<FailureReason> parse_failure_reason(std::string_view text);

// A file held by another program gives file_locked, full storage or quota disk_full, refused access or a
// read-only medium permission_denied; nothing for any other error, so that each caller names its own
// default.
[[nodiscard]] std::optional<FailureReason> failure_reason_of_io_error(std::uint32_t system_code);
[[nodiscard]] std::optional<FailureReason> failure_reason_of_io_error(const IoError& error);
[[nodiscard]] std::optional<FailureReason> failure_reason_of_io_error(const os::Error& error);

}  // namespace zorvi::release

#include "release/failure_reason.h"

#include <array>
#include <utility>

namespace zorvi::release {
namespace {

constexpr std::array reason_texts = std::to_array<std::pair<FailureReason, std::string_view>>({
    {FailureReason::offline, "offline"},
    {FailureReason::feed_untrusted, "feed-untrusted"},
    {FailureReason::checksum_mismatch, "checksum-mismatch"},
    {FailureReason::signature_invalid, "signature-invalid"},
    {FailureReason::file_locked, "file-locked"},
    {FailureReason::permission_denied, "permission-denied"},
    {FailureReason::disk_full, "disk-full"},
    {FailureReason::extract_failed, "extract-failed"},
    {FailureReason::unknown, "unknown"},
});

// Every build reports Windows numbers; the Linux layer maps EBUSY, ETXTBSY, ENOSPC, EDQUOT, EACCES,
// EPERM and EROFS onto the numbers below.
constexpr std::array code_reasons = std::to_array<std::pair<std::uint32_t, FailureReason>>({
    {os::win_error::sharing_violation, FailureReason::file_locked},
    {os::win_error::lock_violation, FailureReason::file_locked},
    {os::win_error::busy, FailureReason::file_locked},
    {os::win_error::path_busy, FailureReason::file_locked},
    {os::win_error::user_mapped_file, FailureReason::file_locked},
    {os::win_error::disk_full, FailureReason::disk_full},
    {os::win_error::handle_disk_full, FailureReason::disk_full},
    {os::win_error::disk_quota_exceeded, FailureReason::disk_full},
    {os::win_error::access_denied, FailureReason::permission_denied},
    {os::win_error::write_protect, FailureReason::permission_denied},
});

}  // namespace

std::string_view failure_reason_text(FailureReason reason) {
    for (const auto& [value, text] : reason_texts) {
        if (value == reason) {
            return text;
        }
    }
    return "unknown";
}

std::optional<FailureReason> parse_failure_reason(std::string_view text) {
    for (const auto& [value, name] : reason_texts) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<FailureReason> failure_reason_of_io_error(std::uint32_t system_code) {
    for (const auto& [code, reason] : code_reasons) {
        if (code == system_code) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<FailureReason> failure_reason_of_io_error(const IoError& error) {
    if (auto by_code = failure_reason_of_io_error(error.system_code)) {
        return by_code;
    }
    if (error.kind == IoErrorKind::permission_denied) {
        return FailureReason::permission_denied;
    }
    return std::nullopt;
}

std::optional<FailureReason> failure_reason_of_io_error(const os::Error& error) {
    return failure_reason_of_io_error(error.code);
}

}  // namespace zorvi::release

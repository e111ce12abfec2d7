// The failure of a file or archive operation of the release core: a kind the update run can classify,
// the Windows system error number where the system reported one, and a text for the log.
#pragma once

#include <cstdint>
#include <string>

#include "os/error.h"

namespace zorvi::release {

enum class IoErrorKind { other, invalid_data, not_found, permission_denied };

struct IoError {
    IoErrorKind kind = IoErrorKind::other;
    // The Windows system error number (translated from errno on Linux); 0 for failures that the system
    // did not report, such as a damaged archive or a digest that differs.
    std::uint32_t system_code = 0;
    std::string message;
};

// The kind, number and text of an operating-system error.
[[nodiscard]] IoError io_error_from(const os::Error& error);

}  // namespace zorvi::release

// The failure of a file or archive operation of the release core: a kind the update run can classify,
// the operating system's error code where there is one, and a text for the log.
#pragma once

#include <string>
#include <system_error>

namespace zorvi::release {

enum class IoErrorKind { other, invalid_data, not_found, permission_denied };

struct IoError {
    IoErrorKind kind = IoErrorKind::other;
    std::error_code code;  // empty for failures that the system did not report
    std::string message;
};

// The kind and text of a system error code.
[[nodiscard]] IoError io_error_from(std::error_code code);

}  // namespace zorvi::release

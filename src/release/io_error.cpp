#include "release/io_error.h"

namespace zorvi::release {

IoError io_error_from(std::error_code code) {
    IoErrorKind kind = IoErrorKind::other;
    if (code == std::errc::no_such_file_or_directory) {
        kind = IoErrorKind::not_found;
    } else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        kind = IoErrorKind::permission_denied;
    }
    return IoError{.kind = kind, .code = code, .message = code.message()};
}

}  // namespace zorvi::release

#include "release/io_error.h"

namespace zorvi::release {

IoError io_error_from(const os::Error& error) {
    IoErrorKind kind = IoErrorKind::other;
    if (error.is_not_found()) {
        kind = IoErrorKind::not_found;
    } else if (error.is_access_denied()) {
        kind = IoErrorKind::permission_denied;
    }
    return IoError{.kind = kind, .system_code = error.code, .message = error.message};
}

}  // namespace zorvi::release

#include "net/os_error.h"

#include <cerrno>

namespace zorvi::net {

OsErrorKind os_error_kind(long error_number) {
    switch (error_number) {
        case 0:
            return OsErrorKind::none;
        case ECONNRESET:
            return OsErrorKind::connection_reset;
        case ECONNABORTED:
            return OsErrorKind::connection_aborted;
        case ECONNREFUSED:
            return OsErrorKind::connection_refused;
        case ETIMEDOUT:
            return OsErrorKind::timed_out;
        default:
            return OsErrorKind::other;
    }
}

}  // namespace zorvi::net

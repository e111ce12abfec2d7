/*
 * Sorts a Winsock error number into the portable OsErrorKind by a plain switch; 0 means that no
 * error was recorded, and a number without its own case becomes other.
 */
#include "net/os_error.h"

#include <winsock2.h>

namespace zorvi::net {

OsErrorKind os_error_kind(long error_number) {
    switch (error_number) {
        case 0:
            return OsErrorKind::none;
        case WSAECONNRESET:
            return OsErrorKind::connection_reset;
        case WSAECONNABORTED:
            return OsErrorKind::connection_aborted;
        case WSAECONNREFUSED:
            return OsErrorKind::connection_refused;
        case WSAETIMEDOUT:
            return OsErrorKind::timed_out;
        default:
            return OsErrorKind::other;
    }
}

}  // namespace zorvi::net

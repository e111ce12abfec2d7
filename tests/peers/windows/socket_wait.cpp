/*
 * Polls one socket with WSAPoll; only a timeout gives false, so an error or hang-up also ends the
 * wait with true.
 */
#include "peers/socket_wait.h"

#include <winsock2.h>

namespace zorvi::peers {

bool wait_readable(std::uintptr_t socket, std::chrono::milliseconds limit) {
    WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, static_cast<INT>(limit.count())) != 0;
}

}  // namespace zorvi::peers

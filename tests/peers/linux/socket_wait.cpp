/*
 * Polls one socket for input, giving false only when the limit passes without an event.
 */
#include "peers/socket_wait.h"

#include <poll.h>

namespace zorvi::peers {

bool wait_readable(std::uintptr_t socket, std::chrono::milliseconds limit) {
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) != 0;
}

}  // namespace zorvi::peers

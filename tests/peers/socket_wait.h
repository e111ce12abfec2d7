// Waiting for bytes on a socket of a test peer for a bounded time, so that a peer being stopped is never
// held by a read that the system will not break off (Wine leaves a blocked read waiting through a shutdown).
#pragma once

#include <chrono>
#include <cstdint>

namespace zorvi::peers {

// True when the socket has bytes to read or has ended; false when `limit` passed first.
[[nodiscard]] bool wait_readable(std::uintptr_t socket, std::chrono::milliseconds limit);

}  // namespace zorvi::peers

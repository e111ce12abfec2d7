// How many unanswered keep-alive probes end a TCP connection. The engine has options for when probes
// start and how far apart they are but none for their count, so it is set on each socket the engine
// opens, from the engine's thread.
#pragma once

#include <cstdint>

namespace zorvi::net {

// Sets the count on the socket; false when the system refuses it, and the system's own count holds.
bool set_keepalive_probes(std::uintptr_t socket, int count);

}  // namespace zorvi::net

#include "net/keepalive_probes.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zorvi::net {

bool set_keepalive_probes(std::uintptr_t socket, int count) {
    return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

}  // namespace zorvi::net

#include "net/keepalive_probes.h"

#include <winsock2.h>

namespace zorvi::net {
namespace {

// TCP_KEEPCNT of the Windows SDK (Windows 10 1703 and later); MinGW-w64 10 does not declare it.
constexpr int tcp_keepcnt = 16;

}  // namespace

bool set_keepalive_probes(std::uintptr_t socket, int count) {
    const DWORD value = static_cast<DWORD>(count);
    return setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, tcp_keepcnt,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace zorvi::net

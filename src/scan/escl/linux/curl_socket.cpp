#include "scan/escl/curl_socket.h"

#include <sys/socket.h>

namespace zorvi::scan::escl {

bool is_ipv6(const curl_sockaddr& address) {
    return address.family == AF_INET6;
}

curl_socket_t open_socket(const curl_sockaddr& address) {
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace zorvi::scan::escl

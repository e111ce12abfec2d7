/*
 * Opens sockets for curl from the family, type and protocol it hands over, and recognises IPv6
 * addresses.
 */
#include "scan/escl/curl_socket.h"

#include <winsock2.h>

namespace zorvi::scan::escl {

bool is_ipv6(const curl_sockaddr& address) {
    return address.family == AF_INET6;
}

curl_socket_t open_socket(const curl_sockaddr& address) {
    return ::socket(address.family, address.socktype, address.protocol);
}

}  // namespace zorvi::scan::escl

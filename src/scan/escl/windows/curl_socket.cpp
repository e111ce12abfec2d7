#include "scan/escl/curl_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace zorvi::scan::escl {

std::optional<std::array<std::uint8_t, 16>> ipv6_bytes(const curl_sockaddr& address) {
    if (address.family != AF_INET6) {
        return std::nullopt;
    }
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address.addr, sizeof in6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return bytes;
}

void set_ipv6_scope(curl_sockaddr& address, std::uint32_t scope) {
    if (address.family != AF_INET6) {
        return;
    }
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address.addr, sizeof in6);
    in6.sin6_scope_id = scope;
    std::memcpy(&address.addr, &in6, sizeof in6);
}

curl_socket_t open_socket(const curl_sockaddr& address) {
    return ::socket(address.family, address.socktype, address.protocol);
}

}  // namespace zorvi::scan::escl

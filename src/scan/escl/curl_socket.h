// The sockets of the network scanner's HTTP client: the IPv6 address and scope of an address that the
// HTTP library is about to connect to, and the socket it connects with. Called from the library's
// socket callback on the thread of the exchange.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <optional>

namespace zorvi::scan::escl {

// The sixteen bytes of an IPv6 address; nothing for another family.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> ipv6_bytes(const curl_sockaddr& address);

// Sets the interface scope of an IPv6 address; does nothing for another family.
void set_ipv6_scope(curl_sockaddr& address, std::uint32_t scope);

// A new socket of the address's family, type and protocol; CURL_SOCKET_BAD when the system refuses one.
[[nodiscard]] curl_socket_t open_socket(const curl_sockaddr& address);

}  // namespace zorvi::scan::escl

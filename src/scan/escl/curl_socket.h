// The sockets of the network scanner's HTTP client: the family of an address that the HTTP library is
// about to connect to, and the socket it connects with. Called from the library's socket callback on the
// thread of the exchange.
#pragma once

#include <curl/curl.h>

namespace zorvi::scan::escl {

[[nodiscard]] bool is_ipv6(const curl_sockaddr& address);

// A new socket of the address's family, type and protocol; CURL_SOCKET_BAD when the system refuses one.
[[nodiscard]] curl_socket_t open_socket(const curl_sockaddr& address);

}  // namespace zorvi::scan::escl

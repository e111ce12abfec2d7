// The platform's settings for a listening socket, applied after it is opened and before it is bound.
#pragma once

#include <asio.hpp>

namespace zorvi::shell {

// Lets a restarted program bind its port again while connections of the one before it linger, without
// letting another program share the port.
void prepare_listening_socket(asio::ip::tcp::acceptor& acceptor);

}  // namespace zorvi::shell

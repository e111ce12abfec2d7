#include "shell/listening_socket.h"

namespace zorvi::shell {

// Linux refuses the bind while closed connections of the port wait out TIME_WAIT; SO_REUSEADDR there
// never lets a second listener in.
void prepare_listening_socket(asio::ip::tcp::acceptor& acceptor) {
    asio::error_code ignored;
    acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
}

}  // namespace zorvi::shell

#include "shell/listening_socket.h"

#include <winsock2.h>

namespace zorvi::shell {

// Windows binds despite lingering connections; SO_EXCLUSIVEADDRUSE keeps other programs off the port.
void prepare_listening_socket(asio::ip::tcp::acceptor& acceptor) {
    BOOL on = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof(on));
}

}  // namespace zorvi::shell

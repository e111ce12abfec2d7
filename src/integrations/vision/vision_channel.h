// The "vision" channel: ends the user's session with the Vision interop web service. Calls may run at
// once from any threads; they share only the transport.
#pragma once

#include <stop_token>

#include "integrations/handler_result.h"
#include "integrations/router.h"
#include "net/peer_client.h"

namespace zorvi::integrations::vision {

// Answers one call: {code, message, data: {}}, or an error text for arguments the page's JavaScript could
// not have destructured.
[[nodiscard]] HandlerResult end_session(const net::PeerTransport& transport, const Args& args,
                                        std::stop_token stop);

// Registers "vision" on `transport`.
void register_vision_channel(Router& router, net::PeerTransport transport);

}  // namespace zorvi::integrations::vision

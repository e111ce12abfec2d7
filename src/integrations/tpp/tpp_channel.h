// The "tpp" channel: hands the page's request document to the SystmOne client integration on this
// workstation over plain TCP, one connection per call, and answers with its reply or a fixed message. Calls
// may run at once from any threads; nothing is shared between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "integrations/desktop_host.h"
#include "integrations/handler_result.h"
#include "integrations/router.h"

namespace zorvi::integrations::tpp {

struct TppSettings {
    std::uint16_t port = 40700;
    // Connecting, sending and the first reply bytes together; then the longest silence between pieces.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // How long the connection may linger after a complete reply, for the peer to close.
    std::chrono::milliseconds drain_time = std::chrono::seconds(2);
    // A reply that grows past this ends like one that closed without a reply.
    std::size_t max_reply_bytes = std::size_t{256} << 20;
};

// Answers one call with {code, message, data}, or an error text for an unreadable argument list; writes
// one "[tpp] ..." line to `host`'s log unless a quick GetCurrentSelection succeeded.
[[nodiscard]] HandlerResult tpp_request(const TppSettings& settings, DesktopHost* host, const Args& args,
                                        std::stop_token stop);

// Registers "tpp" with the default settings, logging to `host`.
void register_tpp_channel(Router& router, std::shared_ptr<DesktopHost> host);

}  // namespace zorvi::integrations::tpp

// The channel "emis": sends the page's own request XML, with fixed headers, to EMIS's ITK endpoint or to
// the EMIS client on this machine, and turns the outcome into a reply {code, message, data}: patient lists
// for "search", a medical record for "getDetails", an empty object or the ITK error for "addReview".
// Threads: one call per page invoke, any number at once; the channel keeps nothing between calls.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "integrations/handler_result.h"
#include "integrations/router.h"
#include "net/peer_client.h"

namespace zorvi::emis_itk {

struct ItkConfig {
    // Posts to the ITK endpoint (live or test address).
    net::PeerTransport itk_transport;
    // Posts to the local EMIS client; never through a proxy, since patient XML goes in the clear.
    net::PeerTransport local_transport;
    std::string itk_url;
    std::string test_url;
    std::string local_url;
    std::string support_contact;
    // Writes one line to standard error; replaced in tests.
    std::function<void(std::string_view)> error_stream;
};

// The deployment's endpoints and clients: the ITK server's certificate is checked against the system's
// store unless the deployment turned that off.
[[nodiscard]] ItkConfig default_itk_config();

// Answers one invoke: a reply object, or an error text that rejects the page's call.
[[nodiscard]] integrations::HandlerResult handle_emis_itk(const ItkConfig& config,
                                                          const integrations::Args& args,
                                                          std::stop_token stop);

void register_emis_itk(integrations::Router& router, ItkConfig config);

}  // namespace zorvi::emis_itk

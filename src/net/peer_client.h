// The HTTP client that every integration module sends its requests through: configured once, shared by
// copies, with one connection pool per built client. Requests run on the caller's thread and block until
// the answer is whole; any number may run at once from any threads.
//
// The client sends only the headers it is given plus "Accept: */*" when the request has none: no
// User-Agent, Expect, Accept-Encoding or cookies. Redirects are followed by this layer's own rules, at most
// ten per request. The only time limit is the inactivity time-out: a request fails with a time-out when
// nothing moved for that long, however long the whole exchange takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "net/peer.h"
#include "net/proxy_choice.h"

namespace zorvi::net {

class CurlEngine;

// A body larger than this ends the request with "error decoding response body".
inline constexpr std::size_t default_max_body_bytes = std::size_t{512} << 20;

struct PeerConfig {
    // Sent with every request that does not set the same header. Pairs with an invalid name or value are
    // left out; of repeated names the last counts.
    HeaderList default_headers;
    std::optional<std::string> base_url;
    // None means 60 seconds.
    std::optional<std::chrono::nanoseconds> timeout;
    bool accept_invalid_certs = false;

    std::size_t max_body_bytes = default_max_body_bytes;
    // A file of trusted certificates in place of the system's store.
    std::optional<std::string> trusted_certificates;
    // Where the proxy variables are read when the client is built.
    EnvironmentLookup environment = process_environment;
};

class PeerClient {
  public:
    [[nodiscard]] const std::optional<std::string>& base_url() const { return base_url_; }
    [[nodiscard]] std::chrono::nanoseconds timeout() const { return timeout_; }
    [[nodiscard]] const HeaderList& default_headers() const { return shared_->default_headers; }
    [[nodiscard]] const ProxySettings& proxy() const { return shared_->proxy; }
    [[nodiscard]] CurlEngine& engine() const { return *shared_->engine; }

  private:
    friend PeerClient build_peer_client(PeerConfig config);
    struct Shared {
        HeaderList default_headers;
        ProxySettings proxy;
        std::unique_ptr<CurlEngine> engine;
        ~Shared();
    };
    std::optional<std::string> base_url_;
    std::chrono::nanoseconds timeout_{};
    std::shared_ptr<const Shared> shared_;
};

// Builds a client with its own connection pool. Ends the process with "the HTTP client builds" when the
// TLS layer cannot be set up.
[[nodiscard]] PeerClient build_peer_client(PeerConfig config);

// The process-wide client that checks certificates, built on the first call.
[[nodiscard]] const PeerClient& secure_peer_client();
// The process-wide client that accepts any certificate, built on the first call.
[[nodiscard]] const PeerClient& insecure_peer_client();

// Runs one request to its final answer. Never throws: every failure is the PeerError side. A request whose
// `stop` is set ends with Other "request cancelled".
[[nodiscard]] PeerResult peer_request(const PeerClient& client, PeerRequest request,
                                      std::stop_token stop = {});

// Sends one request and returns its result unchanged; callable from any thread at once.
using PeerTransport = std::function<PeerResult(PeerRequest, std::stop_token)>;

// A transport over `client`, which it keeps a copy of.
[[nodiscard]] PeerTransport transport_over(PeerClient client);

}  // namespace zorvi::net

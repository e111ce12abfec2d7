// One HTTP exchange with a peer, as the integration modules see it: the request they assemble, the whole
// answer, and the four ways an exchange ends without a 2xx answer. Values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zorvi::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;

struct PeerRequest {
    // Absolute http or https URL, or one relative to the client's base URL.
    std::string url;
    // Sent in list order; a name may repeat and every pair is sent.
    HeaderList headers;
    // Inactivity limit of this request; none or zero means the client's.
    std::optional<std::chrono::nanoseconds> timeout;
    std::string method;
    // None sends no body and no content-length.
    std::shared_ptr<const Bytes> body;
    // Off for requests whose redirect answer is their answer.
    bool follow_redirects = true;
};

struct PeerResponse {
    Bytes body;
    // One entry per lower-case name, the value received last; a value with a byte outside tab and
    // 0x20-0x7E is kept as empty text.
    std::map<std::string, std::string> headers;
    std::uint16_t status = 0;
};

struct PeerTimeout {};
struct PeerTransportError {
    std::string message;
    // "ECONNRESET", "CERT_HAS_EXPIRED", "ERR_TLS_CERT_ALTNAME_INVALID",
    // "UNABLE_TO_GET_ISSUER_CERT_LOCALLY", "ECONNREFUSED" or "ENOTFOUND".
    std::string code;
};
struct PeerStatusError {
    PeerResponse response;
};
struct PeerOtherError {
    std::string message;
};

// No progress within the time-out; a failure while connecting; a non-2xx answer; anything else.
using PeerError = std::variant<PeerTimeout, PeerTransportError, PeerStatusError, PeerOtherError>;

// A 2xx answer, or why there is none.
using PeerResult = Result<PeerResponse, PeerError>;

[[nodiscard]] PeerRequest new_peer_request(std::string_view method, std::string_view url);
[[nodiscard]] PeerRequest request_header(PeerRequest request, std::string_view name, std::string_view value);
[[nodiscard]] PeerRequest request_header_owned(PeerRequest request, std::string_view name, std::string value);

// The answer header `name` (ASCII letter case ignored); none when the answer had no such header.
[[nodiscard]] std::optional<std::string_view> response_header(
    const std::map<std::string, std::string>& headers, std::string_view name);

}  // namespace zorvi::net

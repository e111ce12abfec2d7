// How one redirect answer turns a request into the next one, by the rules of HTTP semantics for a client
// whose request body can be sent only once. Pure; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "net/peer.h"

namespace zorvi::net {

// At most this many redirects are followed per request; one more fails the request.
inline constexpr int redirect_limit = 10;

// One request as it goes onto the wire.
struct Hop {
    std::string method;
    Url url;
    HeaderList headers;  // the caller's headers, without the client's defaults
    std::shared_ptr<const Bytes> body;
};

// The next request for a `status` answer with `location` to `hop`, or none when that answer is final: not a
// redirect status, no Location that resolves to an http or https URL, or a 301, 302 (other than to a POST),
// 307 or 308 to a request whose body cannot be sent again.
[[nodiscard]] std::optional<Hop> follow_redirect(const Hop& hop, std::uint16_t status,
                                                 std::optional<std::string_view> location);

// The URL as a Referer or a request line names it: no user information and no fragment.
[[nodiscard]] std::string url_without_credentials(const Url& url);

}  // namespace zorvi::net

/*
 * Builds the next request from a redirect answer, or gives none when the answer is final.
 * follow_redirect checks the status and the target first, then strips from a copy of the hop what
 * the new method or authority must not receive. The old hop stays unchanged, as it is still needed
 * for the authority check and the referer.
 */
#include "net/redirect.h"

#include <algorithm>
#include <array>

#include "net/http_header.h"

namespace zorvi::net {
namespace {

constexpr std::array body_headers{"content-type", "content-length", "content-encoding", "transfer-encoding"};
constexpr std::array credential_headers{"authorization", "cookie", "cookie2", "proxy-authorization",
                                        "www-authenticate"};

template <std::size_t N>
void drop_headers(HeaderList& headers, const std::array<const char*, N>& names) {
    std::erase_if(headers, [&](const auto& header) {
        return std::ranges::any_of(names, [&](const char* name) { return same_name(header.first, name); });
    });
}

// The scheme counts too, so a step from https to http on one host drops the credential headers.
bool same_authority(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port_number() == b.port_number();
}

}  // namespace

std::string url_without_credentials(const Url& url) {
    std::string text = url.scheme() + "://" + url.host() + url.pathname();
    if (url.query()) {
        text += '?' + *url.query();
    }
    return text;
}

std::optional<Hop> follow_redirect(const Hop& hop, std::uint16_t status,
                                   std::optional<std::string_view> location) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
        return std::nullopt;
    }
    if (!location || location->empty()) {
        return std::nullopt;
    }
    auto target = hop.url.resolve(*location);
    if (!target || (target->scheme() != "http" && target->scheme() != "https") ||
        target->hostname().empty()) {
        return std::nullopt;
    }
    Hop next{hop.method, *target, hop.headers, hop.body};
    const bool to_get = status == 303 || ((status == 301 || status == 302) && hop.method == "POST");
    if (to_get) {
        // A HEAD stays a HEAD after a 303.
        if (!(status == 303 && hop.method == "HEAD")) {
            next.method = "GET";
        }
        next.body.reset();
        drop_headers(next.headers, body_headers);
    } else if (hop.body) {
        // The method is kept on this path, so the body would have to go out again. A returned hop
        // therefore never carries a body.
        return std::nullopt;
    }
    if (!same_authority(*target, hop.url)) {
        drop_headers(next.headers, credential_headers);
    }
    // Any earlier referer goes first, so a chain of hops carries at most one, and none after https
    // leads to http.
    std::erase_if(next.headers, [](const auto& header) { return same_name(header.first, "referer"); });
    if (!(hop.url.scheme() == "https" && target->scheme() == "http")) {
        next.headers.emplace_back("referer", url_without_credentials(hop.url));
    }
    return next;
}

}  // namespace zorvi::net

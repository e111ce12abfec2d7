// The host of a URL: a domain, an IPv4 or IPv6 address, an opaque host or the empty host, parsed and
// serialised as the WHATWG URL Standard says. Values; pure functions; any thread.
//
// Domains are ASCII only: a host that needs internationalised domain mapping (a non-ASCII code point after
// percent-decoding, or a label that starts with "xn--") is refused with UrlError::host_needs_idna.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url_error.h"

namespace zorvi {

class UrlHost {
  public:
    enum class Kind { domain, ipv4, ipv6, opaque, empty };

    // Parses the text between a URL's credentials and its port. `special` is whether the URL's scheme is
    // special (http, https, ws, wss, ftp, file): only those hosts are domains or IPv4 addresses; other
    // schemes' hosts are opaque. Returns the error that makes `input` no host; the empty input is the empty
    // host.
    [[nodiscard]] static Result<UrlHost, UrlError> parse(std::string_view input, bool special);

    [[nodiscard]] static UrlHost empty() { return UrlHost(Kind::empty, {}); }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The host as a URL shows it: lower-case domains, dotted-decimal IPv4, bracketed and compressed IPv6.
    [[nodiscard]] const std::string& serialized() const { return text_; }

    friend bool operator==(const UrlHost&, const UrlHost&) = default;

  private:
    UrlHost(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace zorvi

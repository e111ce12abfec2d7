// Why a text is not a URL. Returned by the URL and host parsers; any thread.
#pragma once

#include <string_view>

namespace zorvi {

enum class UrlError {
    missing_scheme,   // a relative reference with no base, or with a base that cannot take one
    missing_host,     // a special URL, or credentials, with nothing where the host belongs
    invalid_host,     // a host holding a code point that no host or domain may hold
    invalid_ipv4,     // a host that ends in a number but is no IPv4 address
    invalid_ipv6,     // a bracketed host that is no IPv6 address
    invalid_port,     // a port that is not a decimal number up to 65535
    host_needs_idna,  // a host that needs internationalised domain mapping, which this parser refuses
};

// A short English description, for logs and error replies.
[[nodiscard]] constexpr std::string_view describe(UrlError error) {
    switch (error) {
        case UrlError::missing_scheme:
            return "relative URL without a base";
        case UrlError::missing_host:
            return "URL without a host";
        case UrlError::invalid_host:
            return "URL host has a forbidden character";
        case UrlError::invalid_ipv4:
            return "URL host is not a valid IPv4 address";
        case UrlError::invalid_ipv6:
            return "URL host is not a valid IPv6 address";
        case UrlError::invalid_port:
            return "URL port is not a number from 0 to 65535";
        case UrlError::host_needs_idna:
            return "URL host needs internationalised domain mapping";
    }
    return "invalid URL";
}

}  // namespace zorvi

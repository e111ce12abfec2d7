// Which proxy, if any, carries a request, from the proxy variables of the environment as they stood when
// the client was built. Values and pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::net {

// Looks up one environment variable; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
[[nodiscard]] std::optional<std::string> process_environment(std::string_view name);

struct ProxySettings {
    std::optional<std::string> http;    // proxy URL for http URLs
    std::optional<std::string> https;   // proxy URL for https URLs
    std::vector<std::string> no_proxy;  // entries of NO_PROXY, trimmed, lower case, empty ones dropped
};

// Reads HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each upper case first and then lower case. A
// scheme whose own variable is unset or unusable takes ALL_PROXY. REQUEST_METHOD set means no proxy at all,
// so that a program started as a web server's script cannot be steered by a request header.
[[nodiscard]] ProxySettings read_proxy_settings(const EnvironmentLookup& lookup);

// True when `host` (a URL's host: a name, an IPv4 address, or an IPv6 address in brackets) goes direct by
// one of the entries: "*", an exact name or address, a name whose dot suffix it has ("example.org" and
// ".example.org" both cover "a.example.org"), or an address range in CIDR form.
[[nodiscard]] bool bypasses_proxy(const std::vector<std::string>& no_proxy, std::string_view host);

// The proxy URL for a request to `scheme` and `host`, or none to go direct.
[[nodiscard]] std::optional<std::string> proxy_for(const ProxySettings& settings, std::string_view scheme,
                                                   std::string_view host);

}  // namespace zorvi::net

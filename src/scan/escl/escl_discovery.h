// Finding network scanners: what their multicast DNS announcements say, how the two announcements of one
// scanner (plain HTTP and HTTPS) become one device, and the addresses and URL a scan connects to. The
// functions are pure apart from discover_escl, which listens on the network; all may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "scan/escl/mdns_browser.h"
#include "scan/scan_types.h"

namespace zorvi::scan::escl {

inline constexpr std::string_view plain_service_type = "_uscan._tcp.local.";
inline constexpr std::string_view secure_service_type = "_uscans._tcp.local.";
// Stands in the URL for a host name that is not a plain DNS name; the client connects to the announced
// addresses whatever it says, so it is never looked up.
inline constexpr std::string_view placeholder_host = "scanner.invalid";

struct SocketAddress {
    mdns::IpAddress ip;
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Numeric text: "192.168.1.20", "fe80::1" (no brackets, no scope).
[[nodiscard]] std::string address_text(const mdns::IpAddress& ip);

struct AdvertisedService {
    std::string instance;
    std::string host;
    std::vector<mdns::IpAddress> addresses;
    // Keys ASCII-lowercased; a value that is not UTF-8, or missing, is empty.
    std::vector<std::pair<std::string, std::string>> txt;
    std::uint16_t port = 0;
    bool secure = false;
};

struct EsclEndpoint {
    std::string host;
    // In the order they are to be tried.
    std::vector<SocketAddress> addresses;
    std::uint16_t port = 0;
};

struct EsclDevice {
    std::string id;
    std::string name;
    std::string resource_path;
    std::optional<EsclEndpoint> plain;
    std::optional<EsclEndpoint> tls;
};

[[nodiscard]] AdvertisedService advertised_from(const mdns::ResolvedService& service, bool secure);

// The first label of a full service name, its escapes of "." and "\" undone.
[[nodiscard]] std::string instance_of(std::string_view full_name);

// The trimmed value of the first pair with exactly this key; nothing when there is none or it is empty.
[[nodiscard]] std::optional<std::string> txt_value(const AdvertisedService& service, std::string_view key);

// The "uuid" value without "urn:uuid:" and braces, lower-cased. A value that is itself a URL counts as
// absent: a device id of that form would be taken for a direct address.
[[nodiscard]] std::optional<std::string> normalised_uuid(const AdvertisedService& service);

// Loopback, unspecified and scope-less link-local addresses left out; ordinary IPv4 first, then routable
// IPv6, link-local IPv6 and link-local IPv4; duplicates removed.
[[nodiscard]] EsclEndpoint make_endpoint(const AdvertisedService& service);

// One device per scanner, sorted by name and then id. Announcements without a UUID or a usable address
// make no device.
[[nodiscard]] std::vector<EsclDevice> group_devices(std::span<const AdvertisedService> services);

struct BaseUrl {
    std::string url;
    // The host as it stands in the URL, which the client answers with the endpoint's addresses.
    std::string host;
};

// Nothing without an endpoint or without addresses.
[[nodiscard]] std::optional<BaseUrl> base_url(const std::optional<EsclEndpoint>& endpoint,
                                              std::string_view scheme, std::string_view resource_path);

using StopPredicate = std::function<bool(const std::vector<EsclDevice>&)>;

// Listens for `listen_for` or until `stop` answers yes after a change. Fails with Unavailable "Network
// scanner discovery (...)" when the browser cannot start or browse.
[[nodiscard]] Result<std::vector<EsclDevice>, ScanError> discover_escl(
    std::chrono::milliseconds listen_for, const StopPredicate& stop,
    const mdns::BrowserOptions& options = {});

}  // namespace zorvi::scan::escl

/*
 * Listens for scanners announced over mDNS and turns the announcements into a sorted list of
 * devices with usable addresses. discover_escl keeps a table of the services currently announced,
 * and group_devices joins a scanner's plain and secure announcements into one device.
 * make_endpoint filters and ranks the addresses of each side, and base_url later forms the URL for
 * one of them. Apart from the browser and the table inside discover_escl, the functions share no
 * state and work on their arguments alone.
 */
#include "scan/escl/escl_discovery.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/text_case.h"
#include "base/unicode.h"
#include "js/text.h"
#include "scan/escl/escl_client.h"

namespace zorvi::scan::escl {
namespace {

using namespace std::chrono_literals;
using text_case::ascii_lower;

// Longest wait on one stream before the other gets its turn, so an event on one is held up by the
// other's silence for about this long at most.
constexpr auto stream_slice = 50ms;

// An IPv4-mapped IPv6 address is the IPv4 address it holds.
mdns::IpAddress unmapped(mdns::IpAddress ip) {
    const bool mapped = ip.v6 &&
                        std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
                        ip.bytes[10] == 0xFF && ip.bytes[11] == 0xFF;
    if (!mapped) {
        return ip;
    }
    mdns::IpAddress v4;
    std::copy(ip.bytes.begin() + 12, ip.bytes.end(), v4.bytes.begin());
    return v4;
}

// Lower is tried first; nothing for an address that cannot reach a scanner.
std::optional<int> preference(const mdns::IpAddress& ip) {
    const auto& b = ip.bytes;
    if (!ip.v6) {
        if (b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) {
            return std::nullopt;
        }
        // The resulting order is ordinary IPv4 (0), other IPv6 (1), link-local IPv6 (2) and, last,
        // self-assigned IPv4 in 169.254.x.x (3).
        return b[0] == 169 && b[1] == 254 ? 3 : 0;
    }
    const bool zero_prefix = std::all_of(b.begin(), b.begin() + 15, [](auto x) { return x == 0; });
    // The IPv6 counterparts: "::" and the loopback "::1".
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) {
        return std::nullopt;
    }
    // fe80::/10, so the second byte may run from 80 to BF. Such an address means nothing without
    // its interface, so one with scope 0 is dropped.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
        return ip.scope == 0 ? std::nullopt : std::optional(2);
    }
    return 1;
}

// Orders by family, bytes, port and scope, with IPv4 first. Comparing all four puts equal
// addresses side by side, which make_endpoint needs to drop duplicates.
bool address_less(const SocketAddress& a, const SocketAddress& b) {
    if (a.ip.v6 != b.ip.v6) {
        return !a.ip.v6;
    }
    if (a.ip.bytes != b.ip.bytes) {
        return a.ip.bytes < b.ip.bytes;
    }
    if (a.port != b.port) {
        return a.port < b.port;
    }
    return a.ip.scope < b.ip.scope;
}

// True when every dot-separated label is non-empty and holds only ASCII letters, digits and
// hyphens. "a..b", "my printer" and a name with a trailing dot all fail, which is why
// make_endpoint removes trailing dots.
bool plain_dns_name(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        const auto label =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || !std::ranges::all_of(label, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            })) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::string strip(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == c) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The map hands the services over in key order, so grouping does not depend on the order in which
// they were announced.
std::vector<EsclDevice> devices_of(const std::map<std::string, AdvertisedService>& table) {
    std::vector<AdvertisedService> services;
    services.reserve(table.size());
    for (const auto& [name, service] : table) {
        services.push_back(service);
    }
    return group_devices(services);
}

}  // namespace

std::string address_text(const mdns::IpAddress& ip) {
    const auto& b = ip.bytes;
    if (!ip.v6) {
        return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
    }
    // The sixteen bytes are read as eight big-endian groups: FE 80 becomes fe80. The scope is not
    // part of the text.
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = unsigned{b[2 * i]} << 8 | b[2 * i + 1];
    }
    // The longest run of two or more zero groups becomes "::", the first of equal runs.
    std::size_t best_start = 8, best_length = 0;
    // 2001:db8:0:0:1:0:0:1 has two runs of length 2; the strict comparison keeps the first, giving
    // "2001:db8::1:0:0:1". A lone zero group is written as "0". Without a run best_start stays 8,
    // which the writing loop never reaches.
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > best_length && j - i >= 2) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            text += "::";
            // Skips the rest of the run; the loop's own increment accounts for the last group.
            i += best_length - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        text += fmt::format("{:x}", groups[i]);
    }
    return text;
}

// The instance is the first label, up to the first unescaped dot. "\." and "\\" lose their
// backslash, so "Lab\.2.rest" gives "Lab.2"; other escapes stay as they are.
std::string instance_of(std::string_view full_name) {
    std::string instance;
    for (std::size_t i = 0; i < full_name.size(); ++i) {
        const char c = full_name[i];
        if (c == '.') {
            break;
        }
        if (c == '\\' && i + 1 < full_name.size() && (full_name[i + 1] == '.' || full_name[i + 1] == '\\')) {
            instance += full_name[++i];
        } else {
            instance += c;
        }
    }
    return instance;
}

AdvertisedService advertised_from(const mdns::ResolvedService& service, bool secure) {
    AdvertisedService advertised;
    advertised.instance = instance_of(service.full_name);
    advertised.host = service.host;
    advertised.addresses = service.addresses;
    advertised.port = service.port;
    advertised.secure = secure;
    // Keys are lowered here because txt_value compares them exactly; callers must therefore ask
    // with lower-case keys. A key without a value and a value that is not UTF-8 both become empty,
    // which txt_value reports as absent.
    for (const auto& [key, value] : service.txt) {
        const std::string text = value.value_or("");
        advertised.txt.emplace_back(ascii_lower(key), unicode::is_valid_utf8(text) ? text : std::string());
    }
    return advertised;
}

// The first entry with the key decides, even when it is blank and a later one is not.
std::optional<std::string> txt_value(const AdvertisedService& service, std::string_view key) {
    const auto found = std::ranges::find(service.txt, key, &std::pair<std::string, std::string>::first);
    if (found == service.txt.end()) {
        return std::nullopt;
    }
    const auto value = js::trim_unicode(found->second);
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// Brings the different spellings of one identifier to a common form so that they can be compared:
// "urn:uuid:{12AB-34}" becomes "12ab-34".
std::optional<std::string> normalised_uuid(const AdvertisedService& service) {
    const auto value = txt_value(service, "uuid");
    if (!value) {
        return std::nullopt;
    }
    std::string_view rest = js::trim_unicode(*value);
    while (rest.starts_with("urn:uuid:")) {
        rest.remove_prefix(9);
    }
    while (!rest.empty() && (rest.front() == '{' || rest.front() == '}')) {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && (rest.back() == '{' || rest.back() == '}')) {
        rest.remove_suffix(1);
    }
    auto uuid = ascii_lower(rest);
    // A web address in this field does not identify a device, so it counts as no identifier.
    if (uuid.starts_with("http://") || uuid.starts_with("https://")) {
        return std::nullopt;
    }
    return uuid;
}

EsclEndpoint make_endpoint(const AdvertisedService& service) {
    EsclEndpoint endpoint;
    endpoint.host = service.host;
    while (!endpoint.host.empty() && endpoint.host.back() == '.') {
        endpoint.host.pop_back();
    }
    endpoint.port = service.port;
    std::vector<std::pair<int, SocketAddress>> ranked;
    for (const auto& announced : service.addresses) {
        // Unmapping comes before ranking, so a mapped address is judged as IPv4 and coincides with
        // its plain form if both were announced.
        const auto ip = unmapped(announced);
        if (const auto rank = preference(ip)) {
            ranked.push_back({*rank, {ip, service.port}});
        }
    }
    std::ranges::sort(ranked, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : address_less(a.second, b.second);
    });
    for (const auto& [rank, address] : ranked) {
        // Equal addresses have equal rank and stand next to each other after the sort, so
        // comparing with the last one kept is enough.
        if (endpoint.addresses.empty() || !(endpoint.addresses.back() == address)) {
            endpoint.addresses.push_back(address);
        }
    }
    return endpoint;
}

// Joins at most one plain and one secure announcement per group, the first fitting group winning.
// Groups hold pointers into `services`, which must stay unchanged during the call.
std::vector<EsclDevice> group_devices(std::span<const AdvertisedService> services) {
    struct Group {
        const AdvertisedService* plain = nullptr;
        const AdvertisedService* secure = nullptr;
    };
    std::vector<Group> groups;
    for (const auto& p : services) {
        const auto uuid = normalised_uuid(p);
        bool placed = false;
        for (auto& group : groups) {
            const AdvertisedService* other = p.secure ? group.plain : group.secure;
            const AdvertisedService*& same_side = p.secure ? group.secure : group.plain;
            // Only a group with the opposite side filled and this side free can take the service,
            // so two plain announcements never share a group.
            if (other == nullptr || same_side != nullptr) {
                continue;
            }
            const auto other_uuid = normalised_uuid(*other);
            // Either match is enough: the same instance name, or the same identifier when both
            // have one.
            if (other->instance == p.instance || (uuid && other_uuid && *uuid == *other_uuid)) {
                same_side = &p;
                placed = true;
                break;
            }
        }
        if (!placed) {
            groups.push_back(p.secure ? Group{nullptr, &p} : Group{&p, nullptr});
        }
    }

    std::vector<EsclDevice> devices;
    for (const auto& group : groups) {
        const auto* v = group.plain;
        const auto* w = group.secure;
        const auto either = [&](std::string_view key) {
            auto value = v ? txt_value(*v, key) : std::nullopt;
            return value ? value : (w ? txt_value(*w, key) : std::nullopt);
        };
        auto uuid = v ? normalised_uuid(*v) : std::nullopt;
        if (!uuid && w) {
            uuid = normalised_uuid(*w);
        }
        // The identifier becomes the device's id, so a group in which neither side has one is left
        // out.
        if (!uuid) {
            continue;
        }
        EsclDevice device;
        if (v) {
            device.plain = make_endpoint(*v);
        }
        if (w) {
            device.tls = make_endpoint(*w);
        }
        std::vector<SocketAddress> all;
        for (const auto* endpoint :
             {device.plain ? &*device.plain : nullptr, device.tls ? &*device.tls : nullptr}) {
            if (endpoint) {
                all.insert(all.end(), endpoint->addresses.begin(), endpoint->addresses.end());
            }
        }
        // All addresses were filtered out or none were announced, so there is nothing to connect
        // to.
        if (all.empty()) {
            continue;
        }
        // The name shows an IPv4 address if either side has one, otherwise the best-ranked address
        // of the first side that has any.
        const auto v4 = std::ranges::find_if(all, [](const SocketAddress& a) { return !a.ip.v6; });
        const std::string address = address_text((v4 != all.end() ? *v4 : all.front()).ip);
        const auto model = either("ty");
        device.name = model ? fmt::format("{} ({})", *model, address) : address;
        device.id = *uuid;
        const auto rs = either("rs");
        // An absent or blank "rs" means "eSCL", and "/eSCL/" gives "eSCL". A bare "/" gives an
        // empty path, which base_url leaves out.
        device.resource_path = rs ? strip(*rs, '/') : "eSCL";
        devices.push_back(std::move(device));
    }
    // The id settles equal names, so the list keeps its order from one call to the next.
    std::ranges::stable_sort(devices, [](const EsclDevice& a, const EsclDevice& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return devices;
}

std::optional<BaseUrl> base_url(const std::optional<EsclEndpoint>& endpoint, std::string_view scheme,
                                std::string_view resource_path) {
    if (!endpoint || endpoint->addresses.empty()) {
        return std::nullopt;
    }
    // An announced name that could not stand in a URL is replaced by the placeholder. The host is
    // returned in the same spelling as in the URL, since a resolve entry must name the URL's host.
    const std::string host =
        plain_dns_name(endpoint->host) ? ascii_lower(endpoint->host) : std::string(placeholder_host);
    auto url = fmt::format("{}://{}:{}", scheme, host, endpoint->port);
    if (!resource_path.empty()) {
        url += "/";
        // The path comes from the network: a space would break the request line, a "?" or "#" move it.
        url += escape_url_path(resource_path);
    }
    return BaseUrl{std::move(url), host};
}

// Listens until the time is up or `stop` accepts the devices found so far. Only a browser or
// browse that cannot start is an error; finding nothing yields an empty list.
Result<std::vector<EsclDevice>, ScanError> discover_escl(std::chrono::milliseconds listen_for,
                                                         const StopPredicate& stop,
                                                         const mdns::BrowserOptions& options) {
    const auto unavailable = [](const std::string& why) {
        return ScanError::unavailable(fmt::format("Network scanner discovery ({})", why));
    };
    auto browser = mdns::MdnsBrowser::start(options);
    if (!browser) {
        return fail(unavailable(browser.error()));
    }
    // Index 0 is the plain type and 1 the secure one; the type check and the `secure` flag below
    // rely on this order.
    const std::string types[] = {std::string(plain_service_type), std::string(secure_service_type)};
    std::vector<std::shared_ptr<mdns::BrowseStream>> streams;
    for (const auto& type : types) {
        auto stream = (*browser)->browse(type);
        if (!stream) {
            (*browser)->shutdown();
            return fail(unavailable(stream.error()));
        }
        streams.push_back(std::move(*stream));
    }

    std::map<std::string, AdvertisedService> table;
    const auto deadline = std::chrono::steady_clock::now() + listen_for;
    while (std::chrono::steady_clock::now() < deadline) {
        bool changed = false;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left can turn negative between the loop's check and this line; the clamp
            // makes that a wait of zero.
            auto event = streams[i]->next(std::clamp(left, 0ms, stream_slice));
            if (!event) {
                continue;
            }
            // DNS names ignore case, so a repeated announcement in another case replaces its entry
            // instead of adding a second one.
            const auto key = ascii_lower(event->service.full_name);
            if (event->kind == mdns::BrowseEvent::Kind::Resolved) {
                const auto type = ascii_lower(event->service.service_type);
                if (type != types[0] && type != types[1]) {
                    continue;
                }
                table[key] = advertised_from(event->service, type == types[1]);
                changed = true;
            } else if (table.erase(key) > 0) {
                changed = true;
            }
        }
        // Grouping and `stop` run only after the table has changed, so silence costs nothing and
        // `stop` is not asked before the first service is entered.
        if (changed && stop(devices_of(table))) {
            break;
        }
    }
    for (const auto& type : types) {
        (*browser)->stop_browse(type);
    }
    streams.clear();
    (*browser)->shutdown();
    return devices_of(table);
}

}  // namespace zorvi::scan::escl

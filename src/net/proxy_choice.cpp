/*
 * Turns the proxy variables into settings and then answers, per request, whether a proxy is used.
 * read_proxy_settings drops unusable proxy values and normalises the no-proxy list up front;
 * proxy_for later picks the scheme's proxy and asks bypasses_proxy about the host. There a host
 * that parses as an address is compared bit by bit with the address entries, and any other host is
 * compared as a name, whole or by its dot suffix. No state is kept here between calls; the caller
 * holds the settings.
 */
#include "net/proxy_choice.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "base/text_case.h"
#include "base/url.h"

namespace zorvi::net {
namespace {

// An empty value counts as unset, so an empty HTTP_PROXY still lets http_proxy through. Only the
// first non-empty value is returned: if usable_proxy then rejects it, the lower-case name is not
// tried.
std::optional<std::string> first_set(const EnvironmentLookup& lookup, std::string_view upper,
                                     std::string_view lower) {
    for (const auto name : {upper, lower}) {
        if (auto value = lookup(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// A proxy variable without a scheme names an http proxy, as command-line tools read it.
std::optional<std::string> usable_proxy(std::optional<std::string> value) {
    if (!value) {
        return std::nullopt;
    }
    std::string text = *value;
    if (text.find("://") == std::string::npos) {
        text = "http://" + text;
    }
    const auto url = Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->parsed_host() ||
        url->hostname().empty()) {
        return std::nullopt;
    }
    return text;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// An address as 16 bytes (IPv4 mapped into the IPv6 space) and how many leading bits are its own family's.
struct Address {
    std::array<std::uint8_t, 16> bytes{};
    // Keeps the families apart, since an IPv4 address and its mapped IPv6 form have the same 16
    // bytes.
    int family_bits = 0;  // 32 or 128
};

// Brackets are stripped and then put back for the URL parser, so "::1" from a list and "[::1]"
// from a URL give the same bytes. A name gives none, which is how bypasses_proxy tells names from
// addresses.
std::optional<Address> parse_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const bool v6 = text.find(':') != std::string_view::npos;
    const auto host = UrlHost::parse(v6 ? "[" + std::string(text) + "]" : std::string(text), true);
    if (!host) {
        return std::nullopt;
    }
    Address address;
    if (host->kind() == UrlHost::Kind::ipv4) {
        // Only a dotted-quad literal counts, not a name that the URL parser happens to read as a number.
        const std::string& dotted = host->serialized();
        if (dotted != text) {
            return std::nullopt;
        }
        address.family_bits = 32;
        address.bytes[10] = address.bytes[11] = 0xFF;
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const auto dot = dotted.find('.', at);
            unsigned value = 0;
            std::from_chars(dotted.data() + at,
                            dotted.data() + (dot == std::string::npos ? dotted.size() : dot), value);
            address.bytes[12 + i] = static_cast<std::uint8_t>(value);
            // After the fourth number dot is npos and this wraps to 0, a value that is not used
            // because the loop ends.
            at = dot + 1;
        }
        return address;
    }
    if (host->kind() == UrlHost::Kind::ipv6) {
        address.family_bits = 128;
        const std::string& s = host->serialized();  // "[x:y::z]", compressed
        const std::string_view inner(s.data() + 1, s.size() - 2);
        std::array<std::uint16_t, 8> pieces{};
        // The pieces start as zeros, so only the groups around "::" need filling in: "fd00:1::2"
        // gives the head fd00, 1 and the tail 2.
        const auto gap = inner.find("::");
        auto read_groups = [](std::string_view part, std::vector<std::uint16_t>& out) {
            std::size_t at = 0;
            while (at < part.size()) {
                const auto colon = part.find(':', at);
                const auto end = colon == std::string_view::npos ? part.size() : colon;
                unsigned value = 0;
                std::from_chars(part.data() + at, part.data() + end, value, 16);
                out.push_back(static_cast<std::uint16_t>(value));
                at = end + 1;
            }
        };
        std::vector<std::uint16_t> head;
        std::vector<std::uint16_t> tail;
        if (gap == std::string_view::npos) {
            read_groups(inner, head);
        } else {
            read_groups(inner.substr(0, gap), head);
            read_groups(inner.substr(gap + 2), tail);
        }
        for (std::size_t i = 0; i < head.size() && i < 8; ++i) {
            pieces[i] = head[i];
        }
        // Groups after the gap are aligned to the end: the single group of "::1" goes to index 8 -
        // 1 + 0 = 7.
        for (std::size_t i = 0; i < tail.size() && i < 8; ++i) {
            pieces[8 - tail.size() + i] = tail[i];
        }
        // High byte first, so that in_range can count bits from the front of the array.
        for (std::size_t i = 0; i < 8; ++i) {
            address.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
            address.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
        }
        return address;
    }
    return std::nullopt;
}

// A range without a slash must match in all 32 or 128 bits, and a prefix of 0 matches every
// address of its family. A name, an address of the other family or a malformed prefix matches
// nothing.
bool in_range(const Address& address, std::string_view range) {
    const auto slash = range.find('/');
    const auto base = parse_address(range.substr(0, slash));
    if (!base || base->family_bits != address.family_bits) {
        return false;
    }
    int prefix = base->family_bits;
    if (slash != std::string_view::npos) {
        const auto digits = range.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // All digits must be consumed, so "8x" is refused, and an empty prefix is an error.
        // from_chars accepts a minus sign for an int, hence the check for negative values.
        if (error != std::errc() || end != digits.data() + digits.size() || prefix < 0 ||
            prefix > base->family_bits) {
            return false;
        }
    }
    const int skip = 128 - base->family_bits;  // the mapping bytes of IPv4 are equal by construction
    for (int bit = 0; bit < prefix; ++bit) {
        const int at = skip + bit;
        const auto mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
        if ((address.bytes[at / 8] & mask) != (base->bytes[at / 8] & mask)) {
            return false;
        }
    }
    return true;
}

// The comparison is exact, so both arguments must already be lower case. "*.star.example" is
// reduced to the bare name and therefore covers "star.example" itself too.
bool name_matches(std::string_view host, std::string_view entry) {
    if (entry.starts_with("*.")) {
        entry.remove_prefix(2);
    } else if (entry.starts_with('.')) {
        entry.remove_prefix(1);
    }
    if (entry.empty()) {
        return false;
    }
    // A dot must precede the suffix: "notexact.example" ends with "exact.example", but index 16 -
    // 13 - 1 = 2 holds a "t". The size check keeps that index from wrapping below zero.
    return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                             host[host.size() - entry.size() - 1] == '.');
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

ProxySettings read_proxy_settings(const EnvironmentLookup& lookup) {
    ProxySettings settings;
    // Presence alone counts here, even with an empty value, because first_set is not involved.
    if (lookup("REQUEST_METHOD")) {
        return settings;
    }
    const auto all = usable_proxy(first_set(lookup, "ALL_PROXY", "all_proxy"));
    settings.http = usable_proxy(first_set(lookup, "HTTP_PROXY", "http_proxy"));
    settings.https = usable_proxy(first_set(lookup, "HTTPS_PROXY", "https_proxy"));
    if (!settings.http) {
        settings.http = all;
    }
    if (!settings.https) {
        settings.https = all;
    }
    const std::string list = first_set(lookup, "NO_PROXY", "no_proxy").value_or("");
    std::size_t at = 0;
    // For "a,b" the passes start at 0 and 2, and 4 ends the loop. When at equals the size, as
    // after a trailing comma, substr is still valid and yields an empty entry.
    while (at <= list.size()) {
        const auto comma = list.find(',', at);
        const auto end = comma == std::string::npos ? list.size() : comma;
        const auto entry = trim_blanks(std::string_view(list).substr(at, end - at));
        if (!entry.empty()) {
            settings.no_proxy.push_back(text_case::ascii_lower(entry));
        }
        at = end + 1;
    }
    return settings;
}

bool bypasses_proxy(const std::vector<std::string>& no_proxy, std::string_view host) {
    const std::string lowered = text_case::ascii_lower(host);
    const auto address = parse_address(lowered);
    for (const auto& entry : no_proxy) {
        if (entry == "*") {
            return true;
        }
        if (address) {
            if (in_range(*address, entry)) {
                return true;
            }
        } else if (name_matches(lowered, entry)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> proxy_for(const ProxySettings& settings, std::string_view scheme,
                                     std::string_view host) {
    const auto& proxy = scheme == "https" ? settings.https : settings.http;
    if (!proxy || bypasses_proxy(settings.no_proxy, host)) {
        return std::nullopt;
    }
    return proxy;
}

}  // namespace zorvi::net

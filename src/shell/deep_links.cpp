#include "shell/deep_links.h"

#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "base/url.h"
#include "shell/web_origins.h"

namespace zorvi::shell {
namespace {

constexpr std::string_view scheme_prefix = "zorvi://";
constexpr std::string_view message_marker = "mdt/messages?message=";
// An escape that stands for one of these characters is left as written by decode_uri, so %26 stays
// %26 while %20 becomes a space.
constexpr std::string_view kept_escapes = ";/?:@&=+$,#";

bool is_link(std::string_view text) {
    return text.starts_with(scheme_prefix);
}

}  // namespace

std::optional<std::string> find_deep_link(std::span<const std::string> arguments) {
    for (const auto& argument : arguments) {
        if (is_link(argument))
            return argument;
    }
    return std::nullopt;
}

bool is_message_link(std::string_view text) {
    // The marker may stand anywhere after the scheme, and it is looked for before any decoding.
    return is_link(text) && text.substr(scheme_prefix.size()).find(message_marker) != std::string_view::npos;
}

std::optional<std::string> deep_link_path(std::string_view text) {
    if (!is_link(text) || is_message_link(text))
        return std::nullopt;
    const std::string_view rest = text.substr(scheme_prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view path = rest.substr(slash + 1);
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    return "/" + std::string(path);
}

std::optional<std::string> deep_link_url(std::string_view link, std::string_view app_url) {
    const auto path = deep_link_path(link);
    const auto base = Url::parse(app_url);
    if (!path || !base)
        return std::nullopt;
    const auto resolved = base->resolve(*path);
    if (!resolved || resolved->origin().is_opaque() || resolved->origin() != base->origin())
        return std::nullopt;
    return resolved->href();
}

std::optional<LinkEvent> link_event(std::string_view link, std::string_view app_url) {
    if (is_message_link(link)) {
        const auto decoded = decode_uri(link);
        if (!decoded)
            return std::nullopt;
        // The marker holds no percent sign and starts with a letter that is no hex digit, so a
        // successful decoding leaves it whole and this search cannot miss.
        const auto start = decoded->find(message_marker) + message_marker.size();
        // The message runs up to a repeated marker or to the end, so a later &x=1 belongs to it.
        const auto end = decoded->find(message_marker, start);
        std::string message =
            decoded->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (message.empty())
            return std::nullopt;
        return LinkEvent{"desktop_click", Json::array({"mdt", std::move(message)})};
    }
    // A path that leaves the application's origin (zorvi://a/\evil.example resolves to another host) is
    // never sent: the page would navigate to it.
    const auto path = deep_link_path(link);
    if (!path || !deep_link_url(link, app_url))
        return std::nullopt;
    // The page gets the path, not the resolved URL, which served only as the check.
    return LinkEvent{"deeplink_nav", Json(*path)};
}

std::optional<std::string> decode_uri(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            out += text[at];
            continue;
        }
        if (at + 2 >= text.size())
            return std::nullopt;
        const int high = percent_encoding::hex_value(text[at + 1]);
        const int low = percent_encoding::hex_value(text[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        // The text is passed over once: %2526 gives %26, which is not decoded again.
        if (kept_escapes.find(byte) != std::string_view::npos) {
            out.append(text.substr(at, 3));
        } else {
            out += byte;
        }
        at += 2;
    }
    if (!unicode::is_valid_utf8(out))
        return std::nullopt;
    return out;
}

}  // namespace zorvi::shell

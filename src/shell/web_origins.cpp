/*
 * Turns a desktop mode into an application URL plus extension and toolbar origins, then lets two
 * adjustments rewrite the application URL in the caller's struct. Both adjustments parse a URL,
 * test its host with is_own_domain_host or is_local_host, and store what url_origin gives back, so
 * a path, query or fragment does not survive them. When a check fails, the struct stays as it was.
 * Nothing is kept between calls, so the result depends on the order in which the caller applies
 * the adjustments.
 */
#include "shell/web_origins.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/settings.h"
#include "base/url.h"
#include "os/file_system.h"
#include "release/data_paths.h"
#include "release/white_space.h"

namespace zorvi::shell {
namespace {

constexpr std::string_view local_app_url = "http://localhost:4201";
constexpr std::string_view local_ext_origin = "http://localhost:4401";
constexpr std::string_view vm_app_port = "4201";
constexpr std::string_view mode_file_name = "zorvi-desktop-mode.json";

// The result is a view into the caller's text. Without this step "localhost/" would fail the local
// test in host_candidate and get https instead of http.
std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// The candidate URL of a "--host" value: as given when it names a scheme, else over http for a local
// host and https for any other.
std::string host_candidate(std::string_view trimmed) {
    if (trimmed.find("://") != std::string_view::npos)
        return std::string(trimmed);
    const auto colon = trimmed.rfind(':');
    const std::string_view host_part = colon == std::string_view::npos ? trimmed : trimmed.substr(0, colon);
    return (is_local_host(host_part) ? "http://" : "https://") + std::string(trimmed);
}

bool acceptable_application_url(const Url& url) {
    if (!url.parsed_host())
        return false;
    const std::string host = url.hostname();
    if (url.scheme() == "http")
        return is_local_host(host);
    if (url.scheme() == "https")
        return is_own_domain_host(host) || is_local_host(host);
    return false;
}

}  // namespace

WebAppOrigins web_app_origins(DesktopMode mode, std::string_view vm_host) {
    switch (mode) {
        case DesktopMode::production:
            return {std::string(settings::app_origin), std::string(settings::ext_origin),
                    std::string(settings::toolbar_origin), mode};
        case DesktopMode::pre_prod:
            return {std::string(settings::preprod_app_origin), std::string(settings::preprod_ext_origin),
                    std::string(settings::preprod_toolbar_origin), mode};
        case DesktopMode::test:
        case DesktopMode::debug:
            return {std::string(local_app_url), std::string(local_ext_origin), std::string(local_ext_origin),
                    mode};
        case DesktopMode::vm_test: {
            std::string app_url = vm_host.find(':') != std::string_view::npos
                                      ? fmt::format("http://{}", vm_host)
                                      : fmt::format("http://{}:{}", vm_host, vm_app_port);
            return {std::move(app_url), std::string(local_ext_origin), std::string(local_ext_origin), mode};
        }
    }
    // Reached only when mode holds a value that no case names; the production case returns, so the
    // recursion is one level deep.
    return web_app_origins(DesktopMode::production, vm_host);
}

Result<void, std::string> apply_host_override(WebAppOrigins& origins, std::string_view value) {
    // White space goes first, since a trailing blank would keep the slashes before it from being
    // trimmed.
    const std::string candidate = host_candidate(trim_trailing_slashes(release::trim_white_space(value)));
    const auto url = Url::parse(candidate);
    if (url && acceptable_application_url(*url)) {
        if (auto origin = url_origin(url->href())) {
            origins.app_url = std::move(*origin);
            return {};
        }
    }
    return fail(fmt::format("Ignoring --host {}: only https://*.{}, localhost or an IP address", value,
                            settings::web_domain));
}

void apply_beta_prefix(WebAppOrigins& origins) {
    const auto url = Url::parse(origins.app_url);
    if (!url || !url->parsed_host())
        return;
    const std::string host = url->hostname();
    // The "beta." test makes a second call a no-op, and local hosts keep their URL.
    if (!is_own_domain_host(host) || host.starts_with("beta."))
        return;
    const std::string port = url->port().empty() ? "" : ":" + url->port();
    if (auto origin = url_origin(fmt::format("{}://beta.{}{}", url->scheme(), host, port))) {
        origins.app_url = std::move(*origin);
    }
}

std::optional<DesktopMode> read_mode_file(const std::optional<std::filesystem::path>& launcher_folder) {
    if (!launcher_folder)
        return std::nullopt;
    const auto text = os::read_file(release::resources_dir(*launcher_folder) / mode_file_name);
    if (!text)
        return std::nullopt;
    const auto document = json::parse(*text);
    if (!document || !document->is_object())
        return std::nullopt;
    const Json* mode = json::find(*document, "mode");
    if (mode == nullptr || !mode->is_string())
        return std::nullopt;
    // The parser matches names exactly, so the trim is what lets " preProd " through. A valid name
    // such as "debug" is still dropped by the release-mode test below.
    const auto parsed =
        integrations::parse_desktop_mode(release::trim_white_space(mode->get_ref<const std::string&>()));
    if (!parsed || !integrations::is_release_mode(*parsed))
        return std::nullopt;
    return parsed;
}

std::vector<std::string> allowed_origins(const WebAppOrigins& origins) {
    std::vector<std::string> list;
    // Each entry is compared with the last one kept, not with the whole list. In test mode the
    // extension and toolbar origins are both port 4401, so two entries remain. The loop variable
    // is a copy, which allows the move.
    for (std::string entry : {origin_or_text(origins.app_url), origins.ext_origin, origins.toolbar_origin}) {
        if (list.empty() || list.back() != entry)
            list.push_back(std::move(entry));
    }
    return list;
}

std::string window_title(DesktopMode mode) {
    if (mode == DesktopMode::production)
        return "Zorvi";
    return fmt::format("Zorvi [{}]", integrations::desktop_mode_name(mode));
}

std::optional<std::string> url_origin(std::string_view text) {
    const auto url = Url::parse(text);
    if (!url)
        return std::nullopt;
    const Origin origin = url->origin();
    if (origin.is_opaque())
        return std::nullopt;
    return origin.serialize();
}

std::string origin_or_text(std::string_view text) {
    return url_origin(text).value_or(std::string(text));
}

bool is_own_domain_host(std::string_view host) {
    const std::string_view domain = settings::web_domain;
    if (host == domain)
        return true;
    // The size test comes first because it keeps the index below from wrapping. The dot test
    // refuses a name that merely ends in the same letters, such as "evil" put directly before the
    // domain.
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool is_local_host(std::string_view host) {
    while (host.starts_with('['))
        host.remove_prefix(1);
    while (host.ends_with(']'))
        host.remove_suffix(1);
    if (host == "localhost")
        return true;
    if (host.empty())
        return false;
    if (const auto v4 = UrlHost::parse(host, /*special=*/true); v4 && v4->kind() == UrlHost::Kind::ipv4) {
        // The host parser also reads shorthand forms ("1", "0x7f.1"); only the dotted-decimal text counts.
        return v4->serialized() == host;
    }
    // The brackets were stripped above, however many there were, and the host parser takes IPv6
    // only in brackets, so exactly one pair is put back.
    const auto v6 = UrlHost::parse(fmt::format("[{}]", host), /*special=*/true);
    return v6 && v6->kind() == UrlHost::Kind::ipv6;
}

}  // namespace zorvi::shell

/*
 * Decides by window label and URL whether a page may use the bridge. A URL passes if its origin is
 * listed, or else if it meets the stricter rule for hosts under the web domain.
 */
#include "shell/bridge_access.h"

#include <algorithm>

#include "base/settings.h"
#include "base/url.h"

namespace zorvi::shell {

bool bridge_window_matches(std::string_view label) {
    return label == "main" || label.starts_with("toolbar-");
}

bool bridge_origin_matches(std::string_view url_text, const std::vector<std::string>& allowed_origins) {
    const auto url = Url::parse(url_text);
    if (!url)
        return false;
    const Origin origin = url->origin();
    // An opaque origin, such as that of about:blank, identifies no site, so it is refused before
    // the list is searched.
    if (origin.is_opaque())
        return false;
    const std::string serialized = origin.serialize();
    if (std::find(allowed_origins.begin(), allowed_origins.end(), serialized) != allowed_origins.end())
        return true;
    if (url->scheme() != "https" || url->port_number() || !url->parsed_host())
        return false;
    const std::string host = url->hostname();
    // The leading dot demands a real subdomain: "a." plus the domain passes, while "evil" plus the
    // domain and the bare domain don't.
    const std::string suffix = "." + std::string(settings::web_domain);
    return host.size() > suffix.size() && host.ends_with(suffix);
}

}  // namespace zorvi::shell

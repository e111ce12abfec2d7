// Which pages may reach the program's four bridge commands: the windows "main" and "toolbar-*" while they
// show a page of an allowed origin or an https page on a host under the web domain (default port). The
// engine's own word decides: the label of the view and the URL it has committed, never what the message
// says. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvi::shell {

// "main", or "toolbar-" followed by anything.
[[nodiscard]] bool bridge_window_matches(std::string_view label);

// The URL's origin is one of `allowed_origins`, or it is https on the default port of a host under the
// web domain (at any depth).
[[nodiscard]] bool bridge_origin_matches(std::string_view url,
                                         const std::vector<std::string>& allowed_origins);

[[nodiscard]] inline bool bridge_allows(std::string_view label, std::string_view committed_url,
                                        const std::vector<std::string>& allowed_origins) {
    return bridge_window_matches(label) && bridge_origin_matches(committed_url, allowed_origins);
}

}  // namespace zorvi::shell

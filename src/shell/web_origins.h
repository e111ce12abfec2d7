// The web origins a desktop mode shows, the command-line adjustments of the application URL, the mode
// file the installer leaves beside the launcher, and the origin tests that windows, navigation and
// permissions share. Pure functions (read_mode_file reads one file); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "integrations/desktop_mode.h"

namespace zorvi::shell {

using integrations::DesktopMode;

struct WebAppOrigins {
    std::string app_url;         // the web application; the main window starts here
    std::string ext_origin;      // extension pages, and toolbar pages while the toolbar variant is off
    std::string toolbar_origin;  // toolbar pages of the toolbar variants
    DesktopMode mode = DesktopMode::production;
};

// The origins of `mode`; `vm_host` is used in vm-test mode only, unchanged.
[[nodiscard]] WebAppOrigins web_app_origins(DesktopMode mode, std::string_view vm_host);

// Points the application at the "--host" value when it is an https host under the web domain, or a local
// host over http or https. Fails, changing nothing, with the line to log: "Ignoring --host <value>: only
// https://*.<domain>, localhost or an IP address".
[[nodiscard]] Result<void, std::string> apply_host_override(WebAppOrigins& origins, std::string_view value);

// Puts "beta." before the application host when it lies under the web domain and has no such prefix yet.
void apply_beta_prefix(WebAppOrigins& origins);

// The release mode named by "mode" in zorvi-desktop-mode.json of the launcher's resources folder; none
// when there is no folder, no readable JSON object, or a mode other than production or preProd.
[[nodiscard]] std::optional<DesktopMode> read_mode_file(
    const std::optional<std::filesystem::path>& launcher_folder);

// The application's origin, the extension origin and the toolbar origin, each left out when it equals the
// entry before it.
[[nodiscard]] std::vector<std::string> allowed_origins(const WebAppOrigins& origins);

// "Zorvi" in production, else "Zorvi [<mode>]".
[[nodiscard]] std::string window_title(DesktopMode mode);

// The serialised origin of a URL text; none when it does not parse or its origin is opaque.
[[nodiscard]] std::optional<std::string> url_origin(std::string_view text);
[[nodiscard]] std::string origin_or_text(std::string_view text);

// The web domain itself or a host under it; plain byte comparison.
[[nodiscard]] bool is_own_domain_host(std::string_view host);

// "localhost", or an IPv4 or IPv6 address (brackets allowed), whichever network it names.
[[nodiscard]] bool is_local_host(std::string_view host);

}  // namespace zorvi::shell

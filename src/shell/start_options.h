// What start-up works out from the command line, the environment and the mode file before any window
// exists: the desktop mode and web origins, the start URL, a message link waiting for the page, the user
// agent and the engine's switches. Pure functions; called once, on the main thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "release/data_paths.h"
#include "shell/web_origins.h"

namespace zorvi::shell {

using release::EnvSnapshot;

// The version of this program, as the build was configured.
inline constexpr std::string_view shell_version = settings::shell_version;

// The arguments that may steer the start. A link may carry quotes that split it into further arguments,
// so everything after the first argument beginning with "zorvi:" (any letter case) is dropped, except a
// "--mode" followed by "production" or "preProd", which a link cannot use to reach a stranger's page.
[[nodiscard]] std::vector<std::string> steering_arguments(std::span<const std::string> arguments);

// The first source that names a mode wins: the value after the first "--mode", ZORVI_DESKTOP_MODE, the
// first argument that is a mode name, the mode file, production. `arguments` are steering arguments.
[[nodiscard]] DesktopMode choose_desktop_mode(std::span<const std::string> arguments, const EnvSnapshot& env,
                                              std::optional<DesktopMode> mode_file);

struct StartOptions {
    WebAppOrigins origins;
    std::string start_url;
    std::optional<std::string> pending_click;  // a message link, kept for the page to collect
    // Lines to log before the log file is open; they reach standard error only.
    std::vector<std::string> early_log;
};

// Mode, origins with "--host" and "--beta", and the start URL from a deep link among all the arguments.
[[nodiscard]] StartOptions start_options(std::span<const std::string> arguments, const EnvSnapshot& env,
                                         std::optional<DesktopMode> mode_file);

// The user agent the web application recognises the program by; `runtime_version` is the engine's,
// "0" when unknown.
[[nodiscard]] std::string user_agent(std::string_view runtime_version);

// The engine's extra switches, joined by blanks; the development modes also treat the local pages and
// the application's origin as secure.
[[nodiscard]] std::string browser_arguments(const WebAppOrigins& origins);

}  // namespace zorvi::shell

// Every way of ending the program goes through one flow on a thread of its own: ask about open toolbars,
// ask the main page whether it refuses to unload, close the toolbars, shut the integrations down, start
// the program again for a restart, and end the event loop with code 0. A cancelled flow leaves the
// program running and lets a later request start again.
#pragma once

#include "shell/shell_app.h"

namespace zorvi::shell {

// Starts the flow unless one runs already; returns at once. Any thread.
void start_quit(ShellApp& app, bool restart);

// Runs the integrations' shutdown hooks under the one deadline; returns at once without integrations.
// Blocks the calling thread; never call it on a pool thread that a hook may need.
void shutdown_integrations_blocking(ShellApp& app);

// The program a restart starts: the launcher when it still exists, else the newest installed stage two
// with ZORVI_DESKTOP_MODE set to the current mode; none when neither exists.
struct RelaunchTarget {
    std::filesystem::path program;
    bool set_mode = false;
};
[[nodiscard]] std::optional<RelaunchTarget> relaunch_target(const AppState& state);

}  // namespace zorvi::shell

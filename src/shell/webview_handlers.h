// The handlers the shell gives its webviews: the navigation check, permissions (camera and microphone
// only for the program's own origins), the main page's load handling with the ready file and reload with
// back-off, new-window requests with their two kinds of popup, and the bridge. Called on the event-loop
// thread; none of them blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_app.h"
#include "window_shell/window_shell.h"
#include "window_shell/window_spec.h"

namespace zorvi::shell {

// The delay before reloading after `failures` failed loads in a row: at once, then 1, 2, 4, 8, 16 s, then
// 30 s for good.
[[nodiscard]] std::chrono::seconds reload_delay(std::uint32_t failures);

// Camera and microphone for pages of `origins` and https pages under the web domain; every other kind is
// granted. A request that includes camera or microphone is decided by them.
[[nodiscard]] window_shell::PermissionVerdict permission_verdict(
    const window_shell::PermissionRequest& request, const std::vector<std::string>& origins);

// The window description of a window that carries the bridge: "main" and the toolbars.
[[nodiscard]] window_shell::WindowSpec bridge_window_spec(ShellApp& app, const std::string& label,
                                                          const std::string& url);

// The handlers of the main window; the reload after a failed load goes to `reload_url`.
[[nodiscard]] window_shell::WebviewHandlers main_window_handlers(ShellApp& app, std::string reload_url);

// The main window's own events: focus and blur reach its page, and while the window is minimised its
// webview is asked to use less memory. Other windows' events are left alone.
void on_main_window_event(ShellApp& app, const window_shell::WindowEvent& event);

// Developer tools never start on: every window is built with them off, and only the switch turns them on.
void apply_devtools(ShellApp& app, const std::string& label, bool enabled, bool open);

}  // namespace zorvi::shell

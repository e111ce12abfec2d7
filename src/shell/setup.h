// What the program does once its event loop runs, before any page exists, and what it does at start-up
// before that. Event-loop thread and main thread respectively.
#pragma once

#include <memory>
#include <string>

#include "shell/presence_server.h"
#include "shell/shell_app.h"

namespace zorvi::shell {

// What setup starts and the run keeps.
struct RunningShell {
    std::unique_ptr<PresenceServer> presence;
};

// Registers the integrations, opens the main window on `start_url`, turns developer tools on outside
// production, creates the tray and binds the presence endpoint. Fails with the window shell's error when
// the main window or the tray cannot be made, or the start URL is no URL.
[[nodiscard]] Result<RunningShell> setup_app(ShellApp& app, const std::string& start_url);

// The tray icon with "Show" and "Exit"; a left click brings the main window back.
[[nodiscard]] Result<void> create_tray(ShellApp& app);

// The desktop program: never returns.
[[noreturn]] void shell_main();

}  // namespace zorvi::shell

// The toolbar windows' state machine: opening from the pool or afresh, showing, size reports, hiding the
// widget and closing action toolbars after their page's verdict, the preload pool and the page's
// configuration, requests relayed between toolbar pages and the main page, drags, moves and the end of a
// window. Everything here runs on the event-loop thread and keeps its state in `app.state.toolbars`, so
// each step below is atomic; other threads come in through toolbar_channel.h. Nothing here blocks: the
// verdict wait and the move report are timers.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "integrations/handler_result.h"
#include "shell/shell_app.h"
#include "window_shell/window_shell.h"

namespace zorvi::shell {

// The answer of a "toolbar" call, and the dialog the caller shows before it answers ("dialog" events:
// never shown on the event-loop thread).
struct ToolbarDialog {
    window_shell::TaskDialogSpec spec;
    std::optional<std::string> owner;
};
struct ToolbarReply {
    integrations::HandlerResult result = integrations::HandlerResult::undefined();
    std::optional<ToolbarDialog> dialog;
};

// One "toolbar" call of the page in window `label`: `data` as the page sent it, `at` its time stamp.
[[nodiscard]] ToolbarReply handle_toolbar_call(ShellApp& app, const std::string& label, const Json& data,
                                               std::optional<double> at);

// Puts the component on screen; fails with the text the page's call rejects with.
Result<void, std::string> open_toolbar(ShellApp& app, const std::string& component, const Json& state,
                                       const Json& event);
// Hides the widget (closing the action toolbars with it) or asks an action toolbar's page to close.
void close_toolbar(ShellApp& app, const std::string& component);
// Destroys the widget for good (signed out), with the action toolbars.
void discard_toolbar(ShellApp& app, const std::string& component);
// A toolbar page's answer to whether it refuses to unload; ignored unless its close waits for it.
void on_toolbar_close_verdict(ShellApp& app, const std::string& label, bool vetoed);

// The page's toolbar configuration: "toolbarVariant" and "preloadWindowsEnabled".
void apply_toolbar_config(ShellApp& app, const Json& config);
// Turns preloading on and fills the pool; the setup step's start of the pool.
void start_toolbar_preload(ShellApp& app);
// Fills the pool up to its capacity while preloading is on.
void preload_toolbars(ShellApp& app);
// Turns preloading off and destroys every pool window.
void discard_preload_pool(ShellApp& app);

// Relays the main page's answer on a request id to the toolbar that asked; false when no request waits
// on `channel` (then the send is an ordinary one).
bool relay_toolbar_answer(ShellApp& app, const std::string& channel, const Json& data);
// Delivers a toolbar message to a component's page or, for "main", to the main page; dropped when the
// component has no window.
void send_to_toolbar(ShellApp& app, const std::string& target, const Json& message);

void on_toolbar_window_event(ShellApp& app, const window_shell::WindowEvent& event);
void on_toolbar_page_load(ShellApp& app, const window_shell::PageLoad& load);

// Whether an action toolbar has a window: quitting asks the user first.
[[nodiscard]] bool has_open_action_toolbar(const ShellApp& app);
// Discards the pool and destroys every toolbar window without asking its page; quitting does this.
void destroy_all_toolbars(ShellApp& app);

}  // namespace zorvi::shell

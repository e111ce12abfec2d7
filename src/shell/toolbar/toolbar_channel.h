// The ways into the toolbar state machine from other threads: the page's "toolbar" calls, the sends that
// carry the toolbar configuration or answer a toolbar's request, and what quitting needs. Each hands its
// work to the event-loop thread and, where it needs the result, waits for it; called on the loop thread
// it does the work at once. After the loop has ended each answers as if no toolbar existed.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "integrations/handler_result.h"
#include "shell/shell_app.h"

namespace zorvi::shell {

// The answer of a "toolbar" call from window `label`. A "dialog" event blocks the calling thread until
// the user closes the dialog: never call it on the event-loop thread.
[[nodiscard]] integrations::HandlerResult toolbar_invoke(ShellApp& app, const std::string& label,
                                                         const Json& data, std::optional<double> at);

// Takes a send on "config" or on a request id a toolbar waits on; false for every other send.
bool toolbar_send(ShellApp& app, const std::string& channel, const Json& data);

// Whether quitting must ask the user first because an action toolbar is open.
[[nodiscard]] bool toolbars_hold_quit(ShellApp& app);
// Destroys the pool and every toolbar window at once, without asking their pages.
void close_toolbars_for_quit(ShellApp& app);

}  // namespace zorvi::shell

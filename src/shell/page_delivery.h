// How the desktop side reaches its pages: events evaluated as one call of the bridge's dispatch, answers
// to page calls, the developer-tools switch and bringing the main window forward. Any thread; the work
// itself runs on the event-loop thread. Delivery is best effort and never waits for the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/shell_app.h"

namespace zorvi::shell {

// Evaluates `script` in the window, but only while the page it shows passes the bridge's origin rule,
// tested on the event-loop thread just before the evaluation: pushed data never reaches a page that has
// left the program's origins.
void evaluate_in_bridge_page(ShellApp& app, const std::string& label, std::string script);

// The question asked before the program closes a bridge page's window: the page answers with the command
// bridge_close_verdict (a restart also prepares the next sign-in when the page lets go). The script itself
// evaluates to "asked", or to "none" in a page without the bridge, which never refuses.
[[nodiscard]] std::string close_verdict_question(bool restart);
inline constexpr std::string_view no_bridge_answer = "\"none\"";

void dispatch_to_webview(ShellApp& app, const std::string& label, std::string_view channel,
                         const std::vector<Json>& args);
// Dropped when there is no main window.
void dispatch_to_main(ShellApp& app, std::string_view channel, const std::vector<Json>& args);

// Swaps the switch; on a change logs "DevTools enabled|disabled by the page" and applies it to every
// window, opening the tools when switching on. Answers {"enabled": enabled}.
Json set_devtools(ShellApp& app, bool enabled);
// Makes developer tools available on a new window, unopened, while the switch is on.
void enable_devtools_if_on(ShellApp& app, const std::string& label);

// Restores, shows and focuses the main window; failures are ignored.
void focus_main(ShellApp& app);
// Maximises, shows and focuses the main window; failures are ignored.
void show_main(ShellApp& app);

}  // namespace zorvi::shell

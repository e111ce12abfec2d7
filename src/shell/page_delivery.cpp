/*
 * Carries scripts and window commands from the desktop side to the pages. dispatch_to_main goes
 * through dispatch_to_webview to evaluate_in_bridge_page, which posts a task that checks the
 * window's URL before evaluating. The results of commands given to a window are discarded.
 */
#include "shell/page_delivery.h"

#include "shell/bridge_access.h"
#include "shell/bridge_protocol.h"
#include "shell/shell_log.h"

namespace zorvi::shell {

void evaluate_in_bridge_page(ShellApp& app, const std::string& label, std::string script) {
    // The task keeps its own label and script but only a reference to app, which must outlive it.
    app.windows.post([&app, label, script = std::move(script)] {
        const auto url = app.windows.url(label);
        if (!url || !bridge_origin_matches(*url, allowed_origins(app.state.origins)))
            return;
        (void)app.windows.evaluate_script(label, script);
    });
}

std::string close_verdict_question(bool restart) {
    // The comma operator drops closeVerdict's own result, so the script yields "asked" whatever
    // that call returns.
    return std::string("window.__zorviBridge?(window.__zorviBridge.closeVerdict(") +
           (restart ? "true" : "false") + "),\"asked\"):\"none\"";
}

void dispatch_to_webview(ShellApp& app, const std::string& label, std::string_view channel,
                         const std::vector<Json>& args) {
    evaluate_in_bridge_page(app, label, delivery_script(channel, args));
}

void dispatch_to_main(ShellApp& app, std::string_view channel, const std::vector<Json>& args) {
    dispatch_to_webview(app, "main", channel, args);
}

Json set_devtools(ShellApp& app, bool enabled) {
    // One atomic exchange finds the old value, so of two simultaneous calls with the same new
    // value at most one logs and posts.
    if (app.state.devtools_enabled.exchange(enabled) != enabled) {
        shell_log(std::string("DevTools ") + (enabled ? "enabled" : "disabled") + " by the page");
        app.windows.post([&app, enabled] {
            for (const auto& label : app.windows.window_labels())
                (void)app.windows.set_devtools(label, enabled, enabled);
        });
    }
    return Json::object({{"enabled", enabled}});
}

void enable_devtools_if_on(ShellApp& app, const std::string& label) {
    if (app.state.devtools_enabled.load())
        (void)app.windows.set_devtools(label, true, false);
}

void focus_main(ShellApp& app) {
    if (!app.windows.has_window("main"))
        return;
    // An unknown state counts as not minimised here and as visible below, so a failed query skips
    // its step and focus is still tried.
    if (app.windows.is_minimised("main").value_or(false))
        (void)app.windows.restore("main");
    if (!app.windows.is_visible("main").value_or(true))
        (void)app.windows.show("main");
    (void)app.windows.focus("main");
}

void show_main(ShellApp& app) {
    if (!app.windows.has_window("main"))
        return;
    (void)app.windows.maximise("main");
    (void)app.windows.show("main");
    (void)app.windows.focus("main");
}

}  // namespace zorvi::shell

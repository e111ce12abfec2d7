/*
 * Builds the handler sets that connect webview events to the shell. secondary_handlers is the
 * base, bridge_window_spec adds the page bridge to it, and main_window_handlers then swaps in the
 * main window's popup rules and adds its load handling. Navigation and new-window requests are put
 * to the navigation policy, and links that do not belong in the program go through open_outside.
 * The handlers hold the ShellApp by reference, so it must outlive the windows, timers and posted
 * tasks that use them.
 */
#include "shell/webview_handlers.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/url.h"
#include "release/ready_file.h"
#include "shell/bridge/bridge_script.h"
#include "shell/bridge_commands.h"
#include "shell/navigation_policy.h"
#include "shell/page_delivery.h"
#include "shell/shell_log.h"

namespace zorvi::shell {
namespace {

using namespace window_shell;

constexpr Size checkout_size{600, 900};
constexpr Size sign_in_size{800, 600};
constexpr Size separate_popup_size{1280, 800};

// What the main window's load handler keeps between loads. Touched on the event-loop thread only.
struct ReloadState {
    // Failed loads in a row; a success sets it to 0, a cancelled load leaves it as it is.
    std::uint32_t failures = 0;
    // Goes up with each finished load, so a waiting reload timer can tell that a later load has
    // ended since it was set.
    std::uint64_t generation = 0;
};

// A window whose URL cannot be read and one whose URL is empty look the same to callers: none.
std::optional<std::string> current_url(ShellApp& app, const std::string& label) {
    auto url = app.windows.url(label);
    if (!url || url->empty())
        return std::nullopt;
    return *url;
}

void open_outside(ShellApp& app, const std::string& url) {
    const auto parsed = Url::parse(url);
    // Text that does not parse, or whose scheme is not on the external list, is dropped without a
    // log line, so a page cannot start arbitrary protocol handlers through a link.
    if (!parsed || !is_external_scheme(parsed->scheme()))
        return;
    shell_log("[navigation] openExternalUrl");
    app.windows.open_external(parsed->href(), [&app](Result<void> opened) {
        if (opened)
            return;
        shell_log("[navigation] external-open-failed");
        // The dialog gets a detached thread of its own, so the callback returns without waiting
        // for the user to answer it.
        std::thread([&app] {
            (void)app.windows.show_task_dialog(
                {"Unable to open link",
                 "The link could not be opened. Check your default browser or application and try again.",
                 std::nullopt,
                 {"OK"},
                 0,
                 0,
                 DialogIcon::error},
                std::nullopt);
        }).detach();
    });
}

// The check of every navigation of a window that has one. Frames follow the frame rule, each with the last
// URL it was let go to; a navigation the engine does not place is judged as a top-level one.
std::function<window_shell::NavigationVerdict(const NavigationRequest&)> navigation_check(ShellApp& app) {
    // std::function copies its target, so the map sits behind a shared pointer and all copies of
    // one check see the same frames. Each call of navigation_check makes a new map, which keeps
    // the frame numbers of different windows apart.
    auto last_frame_urls = std::make_shared<std::map<std::uint64_t, std::string>>();
    return [&app, last_frame_urls](const NavigationRequest& request) {
        const auto current = current_url(app, request.label);
        if (request.main_frame == false) {
            const auto last = last_frame_urls->find(request.frame);
            // A frame seen for the first time has no last URL, and the frame rule is told so with
            // none.
            const std::optional<std::string> last_url =
                last == last_frame_urls->end() ? std::nullopt : std::optional(last->second);
            // The map changes only when the navigation is allowed. After a cancelled attempt the
            // frame is still judged by the page it really shows, not by the one it asked for.
            if (frame_navigation(last_url, current, request.url) == NavigationVerdict::allow) {
                (*last_frame_urls)[request.frame] = request.url;
                return window_shell::NavigationVerdict::allow;
            }
            open_outside(app, request.url);
            return window_shell::NavigationVerdict::cancel;
        }
        if (top_level_navigation(app.state.window_origin(request.label), current, request.url) ==
            NavigationVerdict::allow) {
            return window_shell::NavigationVerdict::allow;
        }
        open_outside(app, request.url);
        return window_shell::NavigationVerdict::cancel;
    };
}

std::string next_popup_label(ShellApp& app) {
    // Both kinds of popup draw from the same atomic counter, so no two share a label. fetch_add
    // returns the value before the increment.
    return fmt::format("popup-{}", app.state.window_counter.fetch_add(1));
}

NewWindowAnswer refuse_window_open(const NewWindowRequest&) {
    return NewWindowAnswer::deny();
}

NewWindowAnswer on_secondary_window_open(ShellApp& app, const NewWindowRequest& request) {
    // The request is judged with an empty page URL and no auth host, because the main page's
    // context does not apply here. Whatever the action, the answer is deny: a secondary window can
    // send a link outside but gets no child window.
    if (new_window_action(Opener::secondary, is_in_app_url(request.url, "", std::nullopt)) ==
        NewWindowAction::open_outside) {
        open_outside(app, request.url);
    }
    return NewWindowAnswer::deny();
}

WebviewSpec shared_webview(ShellApp& app, std::string url) {
    WebviewSpec webview;
    webview.url = std::move(url);
    webview.user_agent = app.state.user_agent;
    webview.data_folder = app.state.webview_data_dir;
    webview.browser_arguments = app.state.browser_args;
    webview.devtools = false;
    return webview;
}

WebviewHandlers secondary_handlers(ShellApp& app) {
    WebviewHandlers handlers;
    handlers.on_navigation = navigation_check(app);
    handlers.on_new_window = [&app](const NewWindowRequest& request) {
        return on_secondary_window_open(app, request);
    };
    // The list is copied into the permission handler, so a later change of app.state.origins does
    // not reach windows that are already built.
    const auto origins = allowed_origins(app.state.origins);
    handlers.on_permission = [origins](const PermissionRequest& request) {
        return permission_verdict(request, origins);
    };
    return handlers;
}

// A page-opened window for the payment or sign-in flow: no bridge, no navigation check, since those
// flows may redirect anywhere, and no windows of its own.
NewWindowAnswer child_popup(ShellApp& app, const NewWindowRequest& request, Size size) {
    auto spec = std::make_shared<WindowSpec>();
    spec->label = next_popup_label(app);
    spec->title = window_title(app.state.origins.mode);
    spec->size = size;
    spec->center = true;
    spec->webview = shared_webview(app, request.url);
    spec->handlers.on_new_window = refuse_window_open;
    // The window is not created here: the answer carries its description, and a failure to open
    // arrives later through the callback.
    return NewWindowAnswer{spec,
                           [](const std::string& error) { shell_log("popup failed to open: " + error); }};
}

void open_separate_popup(ShellApp& app, std::string url) {
    WindowSpec spec;
    spec.label = next_popup_label(app);
    spec.title = window_title(app.state.origins.mode);
    spec.size = separate_popup_size;
    // The minimum equals the starting size, so the user can enlarge this window but not shrink it
    // below 1280 by 800. Unlike child_popup, it gets the navigation check and the permission rule.
    spec.min_size = separate_popup_size;
    spec.webview = shared_webview(app, std::move(url));
    spec.handlers = secondary_handlers(app);
    if (auto built = app.windows.create_window(std::move(spec)); !built) {
        shell_log("app popup failed to open: " + built.error());
    }
}

NewWindowAnswer on_window_open(ShellApp& app, const NewWindowRequest& request) {
    // Before the main window has a readable URL, the configured application URL stands in as the
    // opener's page.
    const std::string page = current_url(app, "main").value_or(app.state.origins.app_url);
    std::optional<std::string> auth_host;
    const DesktopMode mode = app.state.origins.mode;
    // Only test and vm-test pass on the application's own host as the sign-in host. Debug mode has
    // the same local origins but is not included.
    if (mode == DesktopMode::test || mode == DesktopMode::vm_test) {
        if (const auto app_url = Url::parse(app.state.origins.app_url); app_url && app_url->parsed_host()) {
            auth_host = app_url->hostname();
        }
    }
    switch (new_window_action(Opener::main, is_in_app_url(request.url, page, auth_host))) {
        case NewWindowAction::checkout_popup:
            return child_popup(app, request, checkout_size);
        case NewWindowAction::sign_in_popup:
            return child_popup(app, request, sign_in_size);
        // The URL is copied into the task because request is only a reference and the task runs
        // after this function has returned.
        case NewWindowAction::separate_popup:
            // Built after the answer, so that the page gets no window object for it.
            app.windows.post([&app, url = request.url] { open_separate_popup(app, url); });
            return NewWindowAnswer::deny();
        case NewWindowAction::open_outside:
            open_outside(app, request.url);
            return NewWindowAnswer::deny();
        case NewWindowAction::refuse:
            return NewWindowAnswer::deny();
    }
    return NewWindowAnswer::deny();
}

void on_main_page_load(ShellApp& app, const std::shared_ptr<ReloadState>& reload,
                       const std::string& reload_url, const PageLoad& load) {
    // Only finished loads go on to the signalling and retry code below. In production each start
    // of a load also switches developer tools off again.
    if (load.phase == PageLoad::Phase::started) {
        if (app.state.origins.mode == DesktopMode::production)
            set_devtools(app, false);
        return;
    }
    // A failed load counts as finished too: a launcher waiting for the ready file would otherwise end
    // every start made without a network.
    if (!app.state.stage_one_signalled.exchange(true)) {
        release::signal_ready_file(app.state.env);
        shell_log("main window loaded; signalled stage one");
    }
    // Counted before the result is looked at, so a success or a cancelled load also makes an older
    // reload timer stale. If a timer was set at generation 4 and another load ends first, the
    // counter is 5 and the timer does nothing.
    const std::uint64_t generation = ++reload->generation;
    if (load.result.succeeded) {
        reload->failures = 0;
        return;
    }
    // A cancelled load is neither a success nor a failure: it schedules no reload and leaves the
    // back-off where it was.
    if (load.result.cancelled)
        return;
    // Stops at the maximum instead of wrapping to 0, which would start the back-off again from an
    // immediate reload.
    if (reload->failures < std::numeric_limits<std::uint32_t>::max())
        ++reload->failures;
    const auto delay = reload_delay(reload->failures);
    shell_log(fmt::format("page load failed ({}); reloading in {}s", load.result.error_code, delay.count()));
    // The shared pointer is captured by value to keep the state alive until the timer fires. The
    // generation is the one of this failure, compared with the current one at that time.
    const auto reload_now = [&app, reload, reload_url, generation] {
        if (reload->generation == generation)
            (void)app.windows.navigate("main", reload_url);
    };
    // The first failure reloads directly. A second in a row waits 1 s, a third 2 s, each through
    // the timer.
    if (delay.count() == 0) {
        (void)app.windows.navigate("main", reload_url);
    } else {
        app.windows.start_timer(delay, reload_now);
    }
}

}  // namespace

std::chrono::seconds reload_delay(std::uint32_t failures) {
    if (failures <= 1)
        return std::chrono::seconds(0);
    // The cap of 5 keeps the shift in range for any count. Six failures give exponent 4 and 16 s;
    // seven give exponent 5, so 32, which the outer limit cuts to 30 s.
    const std::uint32_t exponent = std::min<std::uint32_t>(failures - 2, 5);
    return std::chrono::seconds(std::min<std::uint32_t>(30, 1u << exponent));
}

PermissionVerdict permission_verdict(const PermissionRequest& request,
                                     const std::vector<std::string>& origins) {
    const bool media = std::any_of(request.kinds.begin(), request.kinds.end(), [](PermissionKind kind) {
        return kind == PermissionKind::camera || kind == PermissionKind::microphone;
    });
    // A mixed request, such as microphone with another kind, is not split: it goes through the
    // origin tests below as a whole.
    if (!media)
        return PermissionVerdict::allow;
    const auto url = Url::parse(request.url);
    if (!url)
        return PermissionVerdict::deny;
    const auto origin = url_origin(request.url);
    // This is an exact comparison that includes scheme and port, and it is what lets the local
    // http origins of the test modes use the camera. The web-domain rule below needs https but
    // takes any port.
    if (origin && std::find(origins.begin(), origins.end(), *origin) != origins.end())
        return PermissionVerdict::allow;
    if (url->scheme() == "https" && url->parsed_host() && is_own_domain_host(url->hostname())) {
        return PermissionVerdict::allow;
    }
    return PermissionVerdict::deny;
}

WindowSpec bridge_window_spec(ShellApp& app, const std::string& label, const std::string& url) {
    WindowSpec spec;
    spec.label = label;
    spec.title = window_title(app.state.origins.mode);
    spec.webview = shared_webview(app, url);
    spec.webview.injected_script = std::string(bridge_script());
    spec.handlers = secondary_handlers(app);
    // The bridge handlers are added to the set secondary_handlers has just returned; assigning
    // that set after them would wipe them out.
    spec.handlers.on_message = [&app](const ScriptMessage& message) { on_page_message(app, message); };
    spec.handlers.on_upload = [&app](UploadRequest request, UploadResponder respond) {
        on_page_upload(app, std::move(request), std::move(respond));
    };
    // A page never closes the main window or a toolbar by itself: the main window ends only through the
    // quit flow, and a toolbar through the toolbar channel's "close", which asks an action toolbar's page
    // first and hides the widget.
    spec.handlers.on_page_close = [](const std::string&) { return false; };
    return spec;
}

WebviewHandlers main_window_handlers(ShellApp& app, std::string reload_url) {
    // Only the handlers of this description are used, so the empty URL is never loaded. The set
    // still carries the secondary windows' on_new_window, which the next line must replace or the
    // main page could open no popups.
    WebviewHandlers handlers = bridge_window_spec(app, "main", "").handlers;
    handlers.on_new_window = [&app](const NewWindowRequest& request) { return on_window_open(app, request); };
    // One state per call, shared by all copies of the load handler, so failures add up across
    // loads.
    auto reload = std::make_shared<ReloadState>();
    handlers.on_page_load = [&app, reload, reload_url = std::move(reload_url)](const PageLoad& load) {
        on_main_page_load(app, reload, reload_url, load);
    };
    return handlers;
}

void on_main_window_event(ShellApp& app, const WindowEvent& event) {
    if (event.label != "main")
        return;
    switch (event.kind) {
        // Minimising and restoring are picked up through the resize event, so the same line lowers
        // the memory target and raises it again.
        case WindowEvent::Kind::resized:
            // A state that cannot be read counts as shown.
            (void)app.windows.set_memory_target("main", app.windows.is_minimised("main").value_or(false));
            break;
        case WindowEvent::Kind::focused:
            dispatch_to_main(app, "focus", {});
            break;
        case WindowEvent::Kind::unfocused:
            dispatch_to_main(app, "blur", {});
            break;
        case WindowEvent::Kind::moved:
        case WindowEvent::Kind::destroyed:
            break;
    }
}

void apply_devtools(ShellApp& app, const std::string& label, bool enabled, bool open) {
    (void)app.windows.set_devtools(label, enabled, open);
}

}  // namespace zorvi::shell

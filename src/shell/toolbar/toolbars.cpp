/*
 * Opens, shows, sizes, moves, drags and closes the toolbar windows on behalf of their pages, and
 * routes messages between those pages and the main page. A page's call enters through
 * handle_toolbar_call, which picks a handler by event type; window events and page loads come in
 * through their own callbacks. All of them meet in one ToolbarRegistry, where the labels map ties
 * a component to its window. An opening takes a preloaded window or builds one, and the window is
 * shown once its page has loaded. A widget is hidden on close and kept for the same user, while
 * other toolbars ask their page first and are then destroyed. Cleanup hangs on the destroyed
 * event, so code that destroys a window mostly leaves its records to forget_window.
 */
#include "shell/toolbar/toolbars.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/url.h"
#include "base/uuid.h"
#include "shell/page_delivery.h"
#include "shell/shell_log.h"
#include "shell/webview_handlers.h"

namespace zorvi::shell {
namespace {

using integrations::HandlerResult;
using window_shell::Point;
using window_shell::Rect;
using window_shell::Size;

// next_label spells the same prefix out in its format string. The two must stay equal, or the
// windows built here would no longer pass is_toolbar_label and their destroyed events would go
// unhandled.
constexpr std::string_view label_prefix = "toolbar-";
// Also the exact component name that announcements and move reports are sent to, so a widget
// opened under a longer name does not receive them.
constexpr std::string_view widget_component = "toolbarWidget";
// Web error statuses of a first load that still leave a usable page: unknown, and cancelled by a newer
// navigation.
constexpr std::int64_t unknown_web_error = 0;
constexpr std::int64_t cancelled_web_error = 14;

ToolbarRegistry& registry(ShellApp& app) {
    return app.state.toolbars;
}

bool is_toolbar_label(std::string_view label) {
    return label.size() >= label_prefix.size() && label.starts_with(label_prefix);
}

// Uses up a number even when no window gets built. Labels are not handed out twice as the counter
// advances, so a late timer that still holds an old label finds no window instead of somebody
// else's.
std::string next_label(ShellApp& app) {
    return fmt::format("toolbar-{}", app.state.window_counter.fetch_add(1));
}

std::optional<std::string> label_of(ShellApp& app, const std::string& component) {
    const auto& labels = registry(app).labels;
    const auto found = labels.find(component);
    return found == labels.end() ? std::nullopt : std::optional(found->second);
}

// The labels map is keyed by component, so the way back from a window is a linear search. For a
// ready pool window the result is its random id; a pool window that is still loading has no entry
// and gives nothing.
std::optional<std::string> component_of_label(ShellApp& app, const std::string& label) {
    for (const auto& [component, owner] : registry(app).labels) {
        if (owner == label)
            return component;
    }
    return std::nullopt;
}

// Being a key in the map is what marks a widget as hidden. The value may be an empty optional,
// when the widget was hidden without a known user.
bool is_hidden(ShellApp& app, const std::string& component) {
    return registry(app).hidden_widgets.contains(component);
}

const Json* member(const Json& object, std::string_view key) {
    return object.is_object() ? json::find(object, key) : nullptr;
}

std::string text_or_empty(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// An absent member and an explicit null come out the same, and so does an object argument that is
// not an object at all.
Json copy_or_null(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr ? *value : Json(nullptr);
}

// Reads event.data.userId. A number or any other type that is not a string counts as no user,
// which later keeps a hidden widget from being matched.
std::optional<std::string> user_of(const Json& event) {
    const Json* data = member(event, "data");
    const Json* user = data != nullptr ? member(*data, "userId") : nullptr;
    if (user == nullptr || !user->is_string())
        return std::nullopt;
    return user->get<std::string>();
}

// Goes through the registry's replaceable clock, so the start times must have been taken from that
// same clock.
std::int64_t elapsed_ms(ShellApp& app, ToolbarRegistry::Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(registry(app).clock() - since).count();
}

// A scale that is zero, negative, infinite or not a number is treated like one that could not be
// read, since callers divide by the result.
std::optional<double> readable_scale(ShellApp& app, const std::string& label) {
    const auto scale = app.windows.scale_factor(label);
    if (!scale || !usable_scale(*scale))
        return std::nullopt;
    return *scale;
}

// The window reports physical pixels and the rest of the code compares logical ones. Without all
// three readings there is no rectangle, and callers then leave the window where it is.
std::optional<Rect> logical_window_rect(ShellApp& app, const std::string& label) {
    const auto scale = readable_scale(app, label);
    const auto position = app.windows.outer_position(label);
    const auto size = app.windows.outer_size(label);
    if (!scale || !position || !size)
        return std::nullopt;
    return logical_rect(*position, *size, *scale);
}

std::optional<Point> cursor_logical_position(ShellApp& app) {
    const auto cursor = app.windows.cursor_position();
    if (!cursor)
        return std::nullopt;
    const auto primary = app.windows.primary_monitor();
    const double s = primary && usable_scale(primary->scale_factor) ? primary->scale_factor : 1.0;
    return Point{cursor->x / s, cursor->y / s};
}

// A failed query becomes an empty list, for which fit_to_nearest_monitor returns nothing and the
// window is not moved.
std::vector<window_shell::Monitor> monitors_of(ShellApp& app) {
    return app.windows.monitors().value_or(std::vector<window_shell::Monitor>{});
}

// Showing a window that is visible already would take the focus from wherever the user is.
void reveal_window(ShellApp& app, const std::string& label) {
    (void)app.windows.set_memory_target(label, false);
    // A visibility that cannot be read counts as not visible, so the window is shown rather than
    // left out of sight.
    if (!app.windows.is_visible(label).value_or(false))
        (void)app.windows.show(label);
}

// Needed before a kept window is shown again, because monitors may have changed since it was last
// placed. With a 1920 wide monitor, a 300 wide window at x 1900 moves back to 1620; one that
// already fits is set to the position it has.
void keep_on_screen(ShellApp& app, const std::string& label) {
    const auto rect = logical_window_rect(app, label);
    if (!rect)
        return;
    const auto monitors = monitors_of(app);
    if (const auto fitted = fit_to_nearest_monitor(monitors, *rect))
        (void)app.windows.set_position(label, {fitted->x, fitted->y});
}

std::string rounded(double value) {
    return log_number(std::round(value));
}

// Places the window before revealing it, so that it does not appear in one spot and then jump.
// Runs once for an opening: from open_toolbar when the page has loaded already, otherwise from the
// first finished load.
void place_and_show(ShellApp& app, const std::string& label, const Json& state, bool widget) {
    const double s = readable_scale(app, label).value_or(1.0);
    const auto outer = app.windows.outer_size(label);
    // An outer size of 375x100 physical at scale 1.25 is placed as 300x80 logical. The fallback
    // stands in when the window gives no size, so placement still has something to work with.
    const Size size = outer ? Size{outer->width / s, outer->height / s} : fallback_size;
    const auto monitors = monitors_of(app);
    const auto primary = app.windows.primary_monitor();
    const Placement placement =
        place_toolbar(state, size, widget, monitors, primary ? std::optional(*primary) : std::nullopt);
    if (placement.position) {
        (void)app.windows.set_position(label, *placement.position);
    } else if (placement.center) {
        (void)app.windows.center(label);
    }
    // The move may have taken the window to a monitor with another scale, so scale and size are
    // read again for the log. If the second reading fails, the first scale is used.
    const double s2 = readable_scale(app, label).value_or(s);
    const auto now = app.windows.outer_size(label);
    const std::string now_text =
        now ? rounded(now->width / s2) + "x" + rounded(now->height / s2) : std::string("unknown");
    shell_log(fmt::format("[toolbar] show {} {}x{} at scale {}, now {} at scale {}", label,
                          rounded(size.width), rounded(size.height), log_number(s), now_text,
                          log_number(s2)));
    reveal_window(app, label);
}

// Creates the window hidden and returns an error without creating anything when the URL does not
// parse. The caller must have written its registry records first, because the load handler looks
// the window up by label. That handler keeps a reference to the app, which therefore has to
// outlive the window.
Result<void, std::string> build_toolbar_window(ShellApp& app, const std::string& label,
                                               const std::string& url) {
    if (!Url::parse(url))
        return fail(std::string("Invalid URL: the toolbar URL does not parse"));
    window_shell::WindowSpec spec = bridge_window_spec(app, label, url);
    // A placeholder: the real size comes from the one remembered for the component or from the
    // page's ready event.
    spec.size = Size{1, 1};
    // reveal_window shows it later, once there is a page to see and a position to show it at.
    spec.visible = false;
    spec.resizable = false;
    spec.maximizable = false;
    spec.transparent = true;
    spec.webview.transparent_background = true;
    spec.decorations = false;
    spec.shadow = false;
    spec.skip_taskbar = true;
    spec.handlers.on_page_load = [&app](const window_shell::PageLoad& load) {
        on_toolbar_page_load(app, load);
    };
    if (auto built = app.windows.create_window(std::move(spec)); !built)
        return fail(built.error());
    return {};
}

// Takes the event by value because it adds the source, which tells the widget which toolbar the
// message is about. An event that is not an object is passed on without a source.
void notify_widget(ShellApp& app, const std::string& component, const Json& state, Json event) {
    if (event.is_object())
        event["source"] = component;
    send_to_toolbar(app, std::string(widget_component), toolbar_message(component, state, event));
}

// The widget's copy is dropped by send_to_toolbar when no widget window exists. When the component
// is the widget itself, it receives its own announcement.
void announce(ShellApp& app, const std::string& component, std::string_view status, std::string_view type) {
    const Json message =
        toolbar_message(component, Json::object({{"status", status}}), Json::object({{"type", type}}));
    send_to_toolbar(app, "main", message);
    send_to_toolbar(app, std::string(widget_component), message);
}

// Returns copies of the names so that callers can close toolbars while walking the list, even
// though closing changes the maps it was read from. Widgets have another page kind, and pool
// windows have no spec, so neither is listed.
std::vector<std::string> open_action_toolbars(const ToolbarRegistry& reg) {
    std::vector<std::string> open;
    for (const auto& [component, spec] : reg.specs) {
        if (spec.page_kind == "action" && reg.labels.contains(component))
            open.push_back(component);
    }
    return open;
}

// Posting puts the window builds in a later turn of the event loop, so they do not run in the
// middle of an opening or of a destroyed event.
void refill_pool_later(ShellApp& app) {
    app.windows.post([&app] { preload_toolbars(app); });
}

// Takes back what an opening wrote before its window turned out to be missing, so that the page can ask
// again instead of finding the component open without a window.
void undo_opening(ShellApp& app, const std::string& component, const std::string& label) {
    auto& reg = registry(app);
    // The entry goes only if it still names this window; a label that another opening has written
    // in the meantime stays.
    if (const auto found = reg.labels.find(component); found != reg.labels.end() && found->second == label)
        reg.labels.erase(found);
    reg.specs.erase(component);
    reg.widget_users.erase(component);
    reg.pending_shows.erase(label);
    reg.opened_at.erase(component);
}

// The hidden widget comes back when it was hidden for the same user; for anybody else it is replaced.
// True when it came back.
bool reopen_hidden_widget(ShellApp& app, const std::string& component,
                          const std::optional<std::string>& user) {
    auto& reg = registry(app);
    const auto hidden = reg.hidden_widgets.find(component);
    if (hidden == reg.hidden_widgets.end())
        return false;
    // Both sides must have a known user. Two missing users do not match, so a widget hidden
    // without a user is replaced by a fresh one.
    const bool same_user = user && hidden->second && *user == *hidden->second;
    // The mark goes first in either case: the widget is about to be visible again or about to be
    // replaced.
    reg.hidden_widgets.erase(hidden);
    const auto label = label_of(app, component);
    // Clearing the label before the window is destroyed cuts the tie to the component. The
    // destroyed event then finds no component, so it neither announces a close nor wipes the
    // records of the replacement that open_toolbar is about to write.
    if (!same_user) {
        reg.labels.erase(component);
        reg.specs.erase(component);
        reg.widget_users.erase(component);
        std::erase_if(reg.pending_requests, [&](const auto& entry) { return entry.second == component; });
    }
    if (!label || !app.windows.has_window(*label))
        return false;
    if (same_user) {
        keep_on_screen(app, *label);
        reveal_window(app, *label);
        shell_log(fmt::format("[toolbar] show {} (kept loaded)", component));
        announce(app, component, "open", "open");
        return true;
    }
    shell_log(fmt::format("[toolbar] hidden {} held another user; opening a fresh one", component));
    (void)app.windows.destroy(*label);
    // False sends open_toolbar on to its normal path, where the component now has no label and
    // gets another window.
    return false;
}

// Coordinates are rounded to whole logical pixels. JSON has no infinity or NaN, so such a value is
// sent as null.
Json move_state(const Rect& rect) {
    const auto number = [](double value) {
        return std::isfinite(value) ? Json(std::round(value)) : Json(nullptr);
    };
    return Json::object({{"x", number(rect.x)},
                         {"y", number(rect.y)},
                         {"width", number(rect.width)},
                         {"height", number(rect.height)}});
}

void report_move(ShellApp& app, const std::string& label, std::uint64_t count) {
    const auto& seq = registry(app).move_seq;
    const auto found = seq.find(label);
    // Each move starts its own timer, and only the newest count passes. After three quick moves
    // the timers for 1 and 2 find 3 stored and stop; the third one reports. A destroyed window has
    // no count left and is not reported either.
    if (found == seq.end() || found->second != count)
        return;
    const auto component = component_of_label(app, label);
    if (!component || !app.windows.has_window(label))
        return;
    const auto rect = logical_window_rect(app, label);
    if (!rect)
        return;
    const Json state = move_state(*rect);
    const Json event = Json::object({{"type", "move"}});
    send_to_toolbar(app, "main", toolbar_message(*component, state, event));
    notify_widget(app, *component, state, event);
}

// Runs when a window is destroyed, whoever ended it, and removes whatever the registry holds under
// its label and then under its component. Window records go first because a pool window may have
// no component at all.
void forget_window(ShellApp& app, const std::string& label) {
    auto& reg = registry(app);
    const auto in = [&](const std::vector<PreloadEntry>& list) {
        return std::any_of(list.begin(), list.end(), [&](const PreloadEntry& e) { return e.label == label; });
    };
    // Has to look before the entries are erased below. discard_preload_pool empties both lists
    // before it destroys anything, so windows it discards are not logged here.
    if (in(reg.loading_preloads) || in(reg.ready_preloads)) {
        shell_log(fmt::format("[toolbar] preload {} closed while {}", label,
                              in(reg.loading_preloads) ? "loading" : "ready"));
    }
    reg.preload_started.erase(label);
    std::erase_if(reg.loading_preloads, [&](const PreloadEntry& e) { return e.label == label; });
    std::erase_if(reg.ready_preloads, [&](const PreloadEntry& e) { return e.label == label; });
    reg.loaded.erase(label);
    reg.pending_shows.erase(label);
    reg.move_seq.erase(label);
    reg.drags.erase(label);
    // The window is gone, so the pending close has nothing left to wait for and its timer must not
    // go on to act on this label.
    if (const auto close = reg.closing.find(label); close != reg.closing.end()) {
        app.windows.cancel_timer(close->second.timer);
        reg.closing.erase(close);
    }

    const auto component = component_of_label(app, label);
    if (!component)
        return;
    reg.hidden_widgets.erase(*component);
    reg.widget_users.erase(*component);
    reg.labels.erase(*component);
    reg.opened_at.erase(*component);
    // Only an opened toolbar has a spec. A ready pool window reaches this point through its random
    // id, erases nothing here and leaves without an announcement.
    const bool opened = reg.specs.erase(*component) > 0;
    // Nobody is left to receive these answers. Dropping the ids makes relay_toolbar_answer report
    // them as unknown from now on.
    const auto unanswered =
        std::erase_if(reg.pending_requests, [&](const auto& e) { return e.second == *component; });
    if (unanswered > 0)
        shell_log(fmt::format("[toolbar] {} closed with {} request(s) unanswered", *component, unanswered));
    if (!opened)
        return;
    // Comes after the records are erased, so a closing widget is no longer found as a receiver of
    // its own message.
    announce(app, *component, "closed", "close");
    refill_pool_later(app);
}

// Brings an existing window back into view but never opens one. A hidden widget stays hidden here,
// because only an open event carries the user that decides whether it may return.
void show_event(ShellApp& app, const std::string& component) {
    if (component == "main")
        return focus_main(app);
    const auto label = label_of(app, component);
    if (!label || !app.windows.has_window(*label) || is_hidden(app, component))
        return;
    keep_on_screen(app, *label);
    reveal_window(app, *label);
}

// False when a newer report was applied first: the window keeps that size and is not shown for this one.
bool apply_size(ShellApp& app, const std::string& component, const std::string& label, Size size,
                std::optional<double> at) {
    auto& reg = registry(app);
    // Sizes are remembered per base component and shared by its instances, while the order of
    // reports is tracked for each full component name.
    const std::string base(base_component_of(component));
    if (at) {
        const auto last = reg.last_size_at.find(component);
        // Reports can arrive out of order. After one stamped 1200, a report stamped 1100 is
        // dropped, while another stamped 1200 is still applied because the comparison is strict. A
        // report without a time is applied and leaves the stored time alone.
        if (last != reg.last_size_at.end() && last->second > *at) {
            shell_log(fmt::format("[toolbar] size {} {}x{} dropped: a newer size came first", base,
                                  log_number(size.width), log_number(size.height)));
            return false;
        }
        reg.last_size_at[component] = *at;
    }
    (void)app.windows.set_size(label, size);
    const double s = readable_scale(app, label).value_or(1.0);
    const auto inner = app.windows.inner_size(label);
    const std::string window =
        inner ? rounded(inner->width / s) + "x" + rounded(inner->height / s) : "unknown";
    shell_log(fmt::format("[toolbar] size {} {}x{}, window {} at scale {}{}", base, log_number(size.width),
                          log_number(size.height), window, log_number(s),
                          is_hidden(app, component) ? ", hidden" : ""));
    // Kept even for a hidden widget, so that the next opening starts at this size before its page
    // has reported one.
    reg.sizes[base] = size;
    return true;
}

// The page says it has something to show, perhaps with the size it needs. The size is set before
// the window is revealed, so the user does not see it change.
void ready_event(ShellApp& app, const std::string& component, const Json& state, const Json& event,
                 std::optional<double> at) {
    auto& reg = registry(app);
    const auto label = label_of(app, component);
    if (!label || !app.windows.has_window(*label))
        return;
    // Erased after the first ready, so a page that reports ready again is not measured a second
    // time.
    if (const auto opened = reg.opened_at.find(component); opened != reg.opened_at.end()) {
        shell_log(
            fmt::format("[toolbar] ready {} {} ms after open", component, elapsed_ms(app, opened->second)));
        reg.opened_at.erase(opened);
    }
    // A state without a size skips the resizing and goes on to the reveal. A size that came too
    // late ends the event, since the newer report has already been dealt with.
    if (const auto size = page_size(state); size && !apply_size(app, component, *label, *size, at))
        return;
    // Checked after resizing: a hidden widget takes on its new size but is neither shown nor
    // announced.
    if (is_hidden(app, component))
        return;
    reveal_window(app, *label);
    notify_widget(app, component, state, event);
}

// The forget flag must be a real boolean true and the component a widget; then the window is
// destroyed instead of hidden. In every other case this is an ordinary close, also when another
// toolbar sends the flag.
void close_event(ShellApp& app, const std::string& component, const Json& event) {
    const Json* data = member(event, "data");
    const Json* forget = data != nullptr ? member(*data, "forget") : nullptr;
    if (forget != nullptr && forget->is_boolean() && forget->get<bool>() &&
        base_component_of(component) == widget_component)
        return discard_toolbar(app, component);
    close_toolbar(app, component);
}

// Picks the window that will own the dialog: the asking toolbar's, then the main window, then none
// if neither exists.
ToolbarDialog dialog_event(ShellApp& app, const std::string& component, const Json& event) {
    std::optional<std::string> owner = label_of(app, component).value_or("main");
    if (!app.windows.has_window(*owner))
        owner = "main";
    if (!app.windows.has_window(*owner))
        owner.reset();
    return {toolbar_dialog(event), owner};
}

// Records who asked before passing the request on, so the answer can be recognised by its id. The
// entry lasts until relay_toolbar_answer sees a final answer or the asking toolbar's window is
// gone.
HandlerResult request_event(ShellApp& app, const std::string& component, const Json& state,
                            const Json& event) {
    const Json* id = member(event, "requestId");
    if (id == nullptr || !id->is_string())
        return HandlerResult::error("Missing request ID");
    const std::string request = id->get<std::string>();
    auto& pending = registry(app).pending_requests;
    // The id doubles as the channel name for the answer, so two open requests with the same id
    // could not be told apart.
    if (pending.contains(request))
        return HandlerResult::error("Duplicate request id");
    pending.emplace(request, component);
    shell_log(fmt::format("[toolbar] request {} from {}: {}", short_request_id(request), component,
                          request_description(event)));
    const Json* target = member(event, "target");
    // A request without a target string goes to the main page. The immediate reply says only that
    // the request was accepted.
    send_to_toolbar(app, target != nullptr && target->is_string() ? target->get<std::string>() : "main",
                    toolbar_message(component, state, event));
    return HandlerResult::value("Success");
}

// Goes by window label rather than by component, so hidden widgets and pool windows receive the
// context too. Missing data is sent as null, and the reply is the same however many windows there
// are.
HandlerResult broadcast_event(ShellApp& app, const Json& event) {
    const Json context = copy_or_null(event, "data");
    for (const auto& label : app.windows.window_labels()) {
        if (is_toolbar_label(label))
            dispatch_to_webview(app, label, "toolbar-patient-context-update", {context});
    }
    return HandlerResult::value(
        Json::object({{"success", true}, {"message", "Patient context broadcast initiated to toolbars."}}));
}

// Lets the platform move the window when it can and otherwise moves it after the cursor. Start
// stores where cursor and window were, move decides once which of the two is at work, and any
// other phase ends the drag.
void drag_event(ShellApp& app, const std::string& label, const std::string& phase) {
    auto& drags = registry(app).drags;
    if (phase == "start") {
        // Both positions are read before the platform drag begins, because they are the reference
        // that later moves are measured against.
        const auto cursor = cursor_logical_position(app);
        const auto window = logical_window_rect(app, label);
        const auto native = app.windows.begin_drag(label);
        if (!native)
            shell_log("[toolbar] platform window drag refused, following the cursor: " + native.error());
        // Without a starting point no offset can be computed. A leftover drag for this window is
        // dropped as well, so that moves do not use its old reference.
        if (!cursor || !window) {
            drags.erase(label);
            return;
        }
        // An accepted platform drag is only watched at first, since acceptance does not prove that
        // the window will move. A refused one follows the cursor from the first move.
        drags[label] = {*cursor, {window->x, window->y}, native ? DragMode::watching : DragMode::following};
        return;
    }
    if (phase != "move") {
        drags.erase(label);
        return;
    }
    const auto found = drags.find(label);
    if (found == drags.end())
        return;
    ToolbarDrag drag = found->second;
    const auto cursor = cursor_logical_position(app);
    const auto window = logical_window_rect(app, label);
    if (!cursor || !window || drag.mode == DragMode::platform)
        return;
    // With the start at cursor 100,100 and window 500,400, a cursor at 105,104 settles nothing
    // yet. At 108,100 with the window still in place the code takes over; a window found at
    // 501,400 shows that the platform is moving it.
    if (drag.mode == DragMode::watching) {
        const auto settled = settle_drag(drag, *cursor, {window->x, window->y});
        if (!settled)
            return;
        shell_log(fmt::format("[toolbar] window drag: {}", drag_mode_name(*settled)));
        // Written to the stored drag as well as the copy, so the following moves skip the
        // decision.
        found->second.mode = drag.mode = *settled;
        // Setting the position as well would work against the platform's own movement.
        if (drag.mode == DragMode::platform)
            return;
    }
    (void)app.windows.set_position(label, follow_cursor(drag, *cursor));
}

}  // namespace

// Entry point for calls from the pages. An empty reply means there is nothing to return; the
// second part carries a dialog for the caller, which only the dialog event fills.
ToolbarReply handle_toolbar_call(ShellApp& app, const std::string& label, const Json& data,
                                 std::optional<double> at) {
    // Drag messages have their own shape and are recognised first. They act on the calling
    // window's label, while the events below act on the component named in the message.
    if (const auto phase = drag_phase(data)) {
        drag_event(app, label, *phase);
        return {};
    }
    if (!data.is_array() || data.empty())
        return {};
    // Only the first element is read. Missing or wrongly typed fields become an empty string or
    // null, so a malformed message falls through to the unknown type reply.
    const Json& message = data[0];
    const std::string component = text_or_empty(message, "component");
    const Json state = copy_or_null(message, "state");
    const Json event = copy_or_null(message, "event");
    const std::string type = text_or_empty(event, "type");

    if (type == "open") {
        if (auto opened = open_toolbar(app, component, state, event); !opened)
            return {HandlerResult::error(opened.error()), std::nullopt};
        return {};
    }
    if (type == "show") {
        show_event(app, component);
        return {};
    }
    if (type == "ready") {
        ready_event(app, component, state, event, at);
        return {};
    }
    if (type == "close") {
        close_event(app, component, event);
        return {};
    }
    if (type == "dialog")
        return {HandlerResult::undefined(), dialog_event(app, component, event)};
    if (type == "request")
        return {request_event(app, component, state, event), std::nullopt};
    if (type == "broadcastPatientContext")
        return {broadcast_event(app, event), std::nullopt};
    // An unknown type is answered with an ordinary value that carries code 500, not with a handler
    // error, so the page has to look at the code.
    return {HandlerResult::value(Json::object(
                {{"code", 500}, {"message", "Unknown event type " + type}, {"data", Json::object()}})),
            std::nullopt};
}

// Tries three ways in order: bring back the hidden widget, accept that the component is open
// already, or give it a window from the pool or a new one. On failure the records written here are
// taken back.
Result<void, std::string> open_toolbar(ShellApp& app, const std::string& component, const Json& state,
                                       const Json& event) {
    auto& reg = registry(app);
    const bool widget = is_widget(component);
    const auto user = user_of(event);
    if (widget && reopen_hidden_widget(app, component, user))
        return {};
    // Opening twice is a success that builds nothing and does not raise the window. A widget takes
    // over the newly named user, while an event without a user leaves the known one in place.
    if (reg.labels.contains(component)) {
        if (widget && user)
            reg.widget_users[component] = user;
        return {};
    }

    // The whole event and state go into the spec because the page URL is made from it, now and
    // again when the variant changes. Data stays an empty object when the event has none.
    ToolbarSpec spec{component, widget ? "widget" : "action", event, state, Json::object(), reg.variant};
    if (const Json* data = member(event, "data"))
        spec.data = *data;
    std::optional<PreloadEntry> pooled;
    // The window that has been ready longest is used first. It is taken out of the pool at once,
    // so that no other opening can get it.
    if (!reg.ready_preloads.empty()) {
        pooled = reg.ready_preloads.front();
        reg.ready_preloads.erase(reg.ready_preloads.begin());
    } else {
        shell_log(fmt::format("[toolbar] no preloaded window ready for {} ({} loading, preload {})",
                              component, reg.loading_preloads.size(), reg.preload_enabled ? "on" : "off"));
    }
    const ToolbarUrl url = toolbar_url(app.state.origins, spec);
    const std::string label = pooled ? pooled->label : next_label(app);
    // From here on the window answers to the component only. With both entries in place,
    // component_of_label could return the pool id instead.
    if (pooled)
        reg.labels.erase(pooled->id);
    reg.labels[component] = label;
    reg.specs[component] = spec;
    if (widget)
        reg.widget_users[component] = user;
    // Written before a window is built, because on_toolbar_page_load reads it when the page
    // finishes its first load.
    reg.pending_shows[label] = {state, widget};
    reg.opened_at[component] = reg.clock();
    shell_log(fmt::format("[toolbar] open {} ({})", component, pooled ? "preloaded" : "new window"));

    // A pool entry can outlive its window for a moment. The error lets the page ask again, and the
    // stale entry has already left the pool.
    if (pooled && !app.windows.has_window(label)) {
        undo_opening(app, component, label);
        return fail(std::string("The preloaded toolbar window has gone."));
    }
    if (!pooled) {
        if (auto built = build_toolbar_window(app, label, url.href); !built) {
            undo_opening(app, component, label);
            return fail(built.error());
        }
    }
    (void)app.windows.set_skip_taskbar(label, widget);
    (void)app.windows.set_always_on_top(label, widget);
    (void)app.windows.set_minimizable(label, !widget);
    // Set before the window is placed, so that placement works with the size the page asked for
    // last time.
    if (const auto size = reg.sizes.find(std::string(base_component_of(component))); size != reg.sizes.end())
        (void)app.windows.set_size(label, size->second);
    // A pool window has had its first load, so nothing later would trigger the waiting show and it
    // is done here. A new window normally finishes loading afterwards and is shown from
    // on_toolbar_page_load.
    if (reg.loaded.contains(label)) {
        if (const auto show = reg.pending_shows.find(label); show != reg.pending_shows.end()) {
            // Copied because erasing the entry would leave the iterator dangling.
            const PendingShow waiting = show->second;
            reg.pending_shows.erase(show);
            place_and_show(app, label, waiting.state, waiting.widget);
        }
    }
    // The pooled page was loaded under its random id and listens on that channel. This message
    // tells it which component it has become and which URL to act on, split into parts; a new
    // window has the URL from the start.
    if (pooled) {
        const Json handover = Json::array({Json::object(
            {{"component", pooled->id},
             {"state", Json::object({{"status", "open"}, {"id", component}})},
             {"event",
              Json::object({{"type", "open"},
                            {"data", Json::object({{"url", Json::object({{"href", url.href},
                                                                         {"origin", url.origin},
                                                                         {"pathname", url.pathname},
                                                                         {"search", url.search}})}})}})}})});
        dispatch_to_webview(app, label, "toolbar:" + pooled->id, {handover});
    }
    enable_devtools_if_on(app, label);
    announce(app, component, "open", "open");
    // Replaces the window just taken from the pool, or fills a pool that had nothing ready.
    refill_pool_later(app);
    return {};
}

// Hides a widget and keeps its page loaded. Any other toolbar is destroyed, but its page may
// refuse first: the close waits for a verdict, and a timer ends the window if none comes.
void close_toolbar(ShellApp& app, const std::string& component) {
    auto& reg = registry(app);
    const auto label = label_of(app, component);
    if (!label || !app.windows.has_window(*label))
        return;
    if (!is_widget(component)) {
        // Closing the same window twice gives two timers but one record. If the first close got
        // number 1 and the second number 2, the first timer finds 2 in the record and does
        // nothing.
        const std::uint64_t generation = ++reg.close_generation;
        // Stored before the page is asked, because on_toolbar_close_verdict ignores an answer that
        // has no record. The timer id stays 0 until the timer exists.
        reg.closing[*label] = {generation, 0};
        // The page's verdict comes as its bridge_close_verdict; a page without the bridge never refuses.
        const auto asked = app.windows.evaluate_script(*label, close_verdict_question(false),
                                                       [&app, label = *label](Result<std::string> answer) {
                                                           if (answer && *answer == no_bridge_answer)
                                                               on_toolbar_close_verdict(app, label, false);
                                                       });
        // A page that could not even be asked will not answer, so there is no point in waiting.
        if (!asked) {
            reg.closing.erase(*label);
            (void)app.windows.destroy(*label);
            return;
        }
        const auto timer = app.windows.start_timer(reg.close_wait, [&app, label = *label, generation] {
            auto& closing = registry(app).closing;
            const auto found = closing.find(label);
            // Either a verdict has settled this close already or a newer one has replaced it. In
            // both cases this timer no longer has a say.
            if (found == closing.end() || found->second.generation != generation)
                return;
            closing.erase(found);
            (void)app.windows.destroy(label);
        });
        // Looked up again because the record may have been settled since it was stored. A timer
        // that is then not recorded does no harm: its callback finds no matching generation.
        if (const auto found = reg.closing.find(*label);
            found != reg.closing.end() && found->second.generation == generation)
            found->second.timer = timer;
        return;
    }
    (void)app.windows.hide(*label);
    const auto user = reg.widget_users.find(component);
    // Remembers for whom the widget was hidden. reopen_hidden_widget compares this with the user
    // of the next opening.
    reg.hidden_widgets[component] = user != reg.widget_users.end() ? user->second : std::nullopt;
    // Action toolbars do not stay open without the widget. The recursion goes one level deep,
    // since the listed components take the branch that asks the page.
    for (const auto& action : open_action_toolbars(registry(app)))
        close_toolbar(app, action);
    shell_log(fmt::format("[toolbar] hide {}", component));
    send_to_toolbar(
        app, "main",
        toolbar_message(component, Json::object({{"status", "closed"}}), Json::object({{"type", "close"}})));
}

// Ends the widget for good, so that the next opening loads a fresh page. Labels and specs are left
// for the destroyed event, which needs them to announce the close.
void discard_toolbar(ShellApp& app, const std::string& component) {
    registry(app).hidden_widgets.erase(component);
    const auto label = label_of(app, component);
    // These closes still go through their pages' verdicts, whereas the widget itself is destroyed
    // without being asked.
    for (const auto& action : open_action_toolbars(registry(app)))
        close_toolbar(app, action);
    shell_log(fmt::format("[toolbar] discard {} (signed out)", component));
    if (label && app.windows.has_window(*label))
        (void)app.windows.destroy(*label);
}

void on_toolbar_close_verdict(ShellApp& app, const std::string& label, bool vetoed) {
    auto& closing = registry(app).closing;
    const auto found = closing.find(label);
    // A verdict that arrives after the timeout, or a second one for the same close, finds no
    // record and changes nothing.
    if (found == closing.end())
        return;
    app.windows.cancel_timer(found->second.timer);
    closing.erase(found);
    // The record is gone by now, so the window stays open and a later close asks the page afresh.
    if (vetoed) {
        shell_log("toolbar window kept open: its page refused to unload");
        return;
    }
    (void)app.windows.destroy(label);
}

// Takes the toolbar settings out of a configuration object and ignores the rest. The variant is
// handled before preloading, so that pool windows are built with the new one.
void apply_toolbar_config(ShellApp& app, const Json& config) {
    if (!config.is_object())
        return;
    auto& reg = registry(app);
    if (const Json* named = json::find(config, "toolbarVariant")) {
        const auto variant = variant_named(*named);
        // An unknown name or the current variant changes nothing, which avoids reloading the
        // widget each time the same configuration arrives.
        if (variant && *variant != reg.variant) {
            reg.variant = *variant;
            // Pool pages were loaded from URLs made for the old variant, so the pool is thrown
            // away and built again.
            if (reg.preload_enabled) {
                discard_preload_pool(app);
                // discard_preload_pool switches preloading off, and without this line
                // preload_toolbars would return at once.
                reg.preload_enabled = true;
                preload_toolbars(app);
            }
            // Finds a hidden widget too, so it does not come back with the old variant. Pool
            // windows are not matched, as their keys are random ids.
            const auto widget = std::find_if(reg.labels.begin(), reg.labels.end(), [](const auto& entry) {
                return entry.first.starts_with(widget_component);
            });
            if (widget != reg.labels.end()) {
                const std::string label = widget->second;
                const auto spec = reg.specs.find(widget->first);
                if (spec != reg.specs.end()) {
                    // The stored spec is updated even if the window cannot navigate. Its other
                    // fields stay, so the new URL describes the same opening.
                    spec->second.variant = *variant;
                    const ToolbarUrl url = toolbar_url(app.state.origins, spec->second);
                    if (app.windows.has_window(label) && Url::parse(url.href)) {
                        // The recorded origin is changed before the navigation starts, so it is
                        // already in place when the new page runs.
                        if (const auto origin = url_origin(url.href))
                            app.state.set_window_origin(label, *origin);
                        (void)app.windows.navigate(label, url.href);
                    }
                }
            }
        }
    }
    if (const Json* preload = json::find(config, "preloadWindowsEnabled");
        preload != nullptr && preload->is_boolean()) {
        // The setting can only switch preloading on. False is logged and ignored, and a value that
        // is not a boolean is skipped.
        if (preload->get<bool>()) {
            reg.preload_enabled = true;
            preload_toolbars(app);
        } else {
            shell_log("[toolbar] ignored a config turning preloading off");
        }
    }
}

void start_toolbar_preload(ShellApp& app) {
    registry(app).preload_enabled = true;
    refill_pool_later(app);
}

// Fills the pool until loading and ready windows together reach the capacity. Calling it with a
// full pool or with preloading off is harmless, so callers need not check.
void preload_toolbars(ShellApp& app) {
    auto& reg = registry(app);
    // Failed builds use up attempts too. With a capacity of 2 and an empty pool, two good builds
    // end the loop at the check in the third pass, while ten failures in a row give up until the
    // next refill.
    for (int attempt = 0; attempt < ToolbarRegistry::pool_attempts; ++attempt) {
        const std::string id = uuid_v4();
        const std::string label = next_label(app);
        if (!reg.preload_enabled ||
            reg.loading_preloads.size() + reg.ready_preloads.size() >= ToolbarRegistry::pool_capacity)
            return;
        // Entered before the build so that the page load handler can find it and move it to the
        // ready list. It also counts against the capacity from this moment.
        reg.loading_preloads.push_back({id, label});
        reg.preload_started[label] = reg.clock();
        // There is no event, state or data yet; the random id takes the component's place until
        // the window is handed out.
        const ToolbarSpec spec{id, "preload", std::nullopt, std::nullopt, std::nullopt, reg.variant};
        shell_log(fmt::format("[toolbar] preload {} loading", label));
        if (auto built = build_toolbar_window(app, label, toolbar_url(app.state.origins, spec).href);
            !built) {
            shell_log("Error preloading window: " + built.error());
            // A failed build must give its place back, or the pool would stay short by one window.
            std::erase_if(reg.loading_preloads, [&](const PreloadEntry& e) { return e.label == label; });
            reg.preload_started.erase(label);
        }
    }
}

void discard_preload_pool(ShellApp& app) {
    auto& reg = registry(app);
    reg.preload_enabled = false;
    // The lists are emptied before any window is destroyed, so the destroyed events do not find
    // pool entries and log them as unexpected closes. A refill posted earlier does nothing either,
    // because preloading is off.
    std::vector<PreloadEntry> taken = std::move(reg.loading_preloads);
    taken.insert(taken.end(), reg.ready_preloads.begin(), reg.ready_preloads.end());
    reg.loading_preloads.clear();
    reg.ready_preloads.clear();
    // Only ready windows have a label entry under their id; for those still loading this erases
    // nothing.
    for (const auto& entry : taken)
        reg.labels.erase(entry.id);
    for (const auto& entry : taken) {
        if (app.windows.has_window(entry.label))
            (void)app.windows.destroy(entry.label);
    }
}

// Returns whether the channel is the id of a pending request, so true also covers an answer that
// could not be used. False tells the caller that the message is not a toolbar answer.
bool relay_toolbar_answer(ShellApp& app, const std::string& channel, const Json& data) {
    auto& pending = registry(app).pending_requests;
    if (!pending.contains(channel))
        return false;
    // Nothing can be passed on, and the request stays pending for a later answer.
    if (!data.is_array())
        return true;
    for (const Json& element : data) {
        const Json event = copy_or_null(element, "event");
        const Json* source = member(event, "source");
        // The receiver comes from the answer's own source field, not from the component stored
        // with the request. Without a usable source the element goes to the main page.
        const std::string target =
            source != nullptr && source->is_string() && source->get_ref<const std::string&>() != "main"
                ? source->get<std::string>()
                : std::string("main");
        send_to_toolbar(app, target, Json::array({element}));
        const std::string_view kind = answer_kind(event);
        shell_log(fmt::format("[toolbar] answer {} to {}: {}", short_request_id(channel), target, kind));
        // A data answer is one part of several and keeps the request open; any other kind ends it.
        // Elements after the final one in the same array are still delivered, because the pending
        // check is made once at the top.
        if (kind != "data")
            pending.erase(channel);
    }
    return true;
}

// Messages to a component without a window are dropped silently, which lets callers announce
// without checking who is open. The channel name is built from the component, not from the window
// label.
void send_to_toolbar(ShellApp& app, const std::string& target, const Json& message) {
    if (target == "main")
        return dispatch_to_main(app, "toolbar:main", {message});
    const auto label = label_of(app, target);
    if (!label || !app.windows.has_window(*label))
        return;
    dispatch_to_webview(app, *label, "toolbar:" + target, {message});
}

void on_toolbar_window_event(ShellApp& app, const window_shell::WindowEvent& event) {
    if (!is_toolbar_label(event.label))
        return;
    if (event.kind == window_shell::WindowEvent::Kind::moved) {
        // Counts every move and starts a timer for it without cancelling the earlier ones;
        // report_move lets only the last count through. A window being dragged is therefore
        // reported once it has been still for the settling time.
        const std::uint64_t count = ++registry(app).move_seq[event.label];
        app.windows.start_timer(registry(app).move_settle,
                                [&app, label = event.label, count] { report_move(app, label, count); });
    } else if (event.kind == window_shell::WindowEvent::Kind::destroyed) {
        forget_window(app, event.label);
    }
}

// Turns a finished load into the next step: a pool window becomes ready, and a waiting show is
// carried out. Only the first load of a window may destroy or place it; later ones are reloads of
// a page the user may be using.
void on_toolbar_page_load(ShellApp& app, const window_shell::PageLoad& load) {
    if (load.phase != window_shell::PageLoad::Phase::finished)
        return;
    auto& reg = registry(app);
    const std::string& label = load.label;
    const bool first = !reg.loaded.contains(label);
    const auto& result = load.result;
    // Cancelled loads and the two tolerated codes go on as if loaded: a first load that fails with
    // 14 still puts the window in the pool. A failure on a later load leaves the window alone.
    if (first && !result.succeeded && !result.cancelled && result.error_code != unknown_web_error &&
        result.error_code != cancelled_web_error) {
        // A toolbar whose page never came would stay in the pool, or on screen, as a dead window.
        shell_log(
            fmt::format("[toolbar] page of {} failed to load ({}); closing it", label, result.error_code));
        (void)app.windows.destroy(label);
        return;
    }
    std::optional<std::int64_t> pooled_after;
    const auto loading = std::find_if(reg.loading_preloads.begin(), reg.loading_preloads.end(),
                                      [&](const PreloadEntry& e) { return e.label == label; });
    if (loading != reg.loading_preloads.end()) {
        // Copied before the erase, which invalidates what the iterator points to.
        const PreloadEntry entry = *loading;
        reg.loading_preloads.erase(loading);
        // Gives the pool window its place in the labels map under its random id, where it stays
        // until open_toolbar hands it out or the window goes.
        reg.labels[entry.id] = label;
        reg.ready_preloads.push_back(entry);
        // Stands for a pool window whose start time is missing, so the steps for a ready window
        // still run.
        pooled_after = 0;
        if (const auto started = reg.preload_started.find(label); started != reg.preload_started.end()) {
            pooled_after = elapsed_ms(app, started->second);
            reg.preload_started.erase(started);
        }
    }
    reg.loaded.insert(label);
    std::optional<PendingShow> show;
    // A window that has been placed once must not be moved again by a reload.
    if (first) {
        if (const auto waiting = reg.pending_shows.find(label); waiting != reg.pending_shows.end()) {
            show = waiting->second;
            reg.pending_shows.erase(waiting);
        }
    }
    // A ready pool window sits unseen until it is needed, so its memory target is lowered;
    // reveal_window lifts that again when it is shown.
    if (pooled_after) {
        shell_log(fmt::format("[toolbar] preload {} ready after {} ms", label, *pooled_after));
        (void)app.windows.set_memory_target(label, true);
    }
    if (show && app.windows.has_window(label))
        place_and_show(app, label, show->state, show->widget);
}

// Also true while an action toolbar is waiting for its page's verdict, because its records last
// until the window is destroyed.
bool has_open_action_toolbar(const ShellApp& app) {
    return !open_action_toolbars(app.state.toolbars).empty();
}

void destroy_all_toolbars(ShellApp& app) {
    // Has to come first: it switches preloading off, so the refills posted as the other windows
    // are destroyed find nothing to do.
    discard_preload_pool(app);
    // Covers hidden widgets and windows with no component, and asks no page whether it agrees.
    for (const auto& label : app.windows.window_labels()) {
        if (is_toolbar_label(label))
            (void)app.windows.destroy(label);
    }
}

}  // namespace zorvi::shell

// The native side of the desktop program: the event loop, windows with their webviews, and the desktop
// services a browser page cannot reach (tray, dialogs, notifications, the system browser, the single-
// instance guard). It is mechanism only: which window may do what is decided by its caller.
//
// Threads: every operation may be called from any thread unless it says otherwise. Window and webview
// operations are carried out on the event-loop thread; a caller on another thread waits for the loop to
// do it (never the other way round), so the loop thread never blocks on a caller. Every callback runs on
// the event-loop thread. After the loop has ended, operations fail with an error instead of waiting.
//
// Windows are found by label. Operations on a label that names no live window fail with an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "window_shell/desktop_services.h"
#include "window_shell/event_loop.h"
#include "window_shell/geometry.h"
#include "window_shell/single_instance.h"
#include "window_shell/window_spec.h"

namespace zorvi::window_shell {

// `resized` also reports a window being minimised, maximised or restored.
struct WindowEvent {
    enum class Kind { moved, resized, focused, unfocused, destroyed };
    std::string label;
    Kind kind = Kind::moved;
};

// The program's identity as the desktop sees it.
struct ShellOptions {
    std::string identifier;             // "com.example.program": single instance, desktop entries
    std::string product_name;           // shown by the desktop (notification source, tray)
    std::optional<Image> default_icon;  // given to windows that have none of their own
};

class WindowShell : public EventLoop {
  public:
    ~WindowShell() override = default;

    // --- window events -------------------------------------------------------------------------------

    // One handler for the events of every window; replaces the previous one.
    virtual void set_window_event_handler(std::function<void(const WindowEvent&)> handler) = 0;

    // Asked when the user closes a window (close box, Alt+F4, close()); true keeps the window open.
    // Without a handler every close goes through.
    virtual void set_close_request_handler(std::function<bool(const std::string& label)> handler) = 0;

    // --- windows -------------------------------------------------------------------------------------

    // Builds the window and starts building its webview. Fails when the label is in use or empty, the
    // first URL does not parse, or the desktop refuses the window. Readiness of the webview is reported
    // through `handlers.on_ready`; webview requests made before it are queued in order.
    virtual Result<void> create_window(WindowSpec spec) = 0;

    [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
    [[nodiscard]] virtual bool has_window(const std::string& label) const = 0;

    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> hide(const std::string& label) = 0;
    virtual Result<void> focus(const std::string& label) = 0;
    // Asks the window to close, as the close box does: the close-request handler may keep it.
    virtual Result<void> close(const std::string& label) = 0;
    // Removes the window at once, without asking anybody; its destroyed event follows.
    virtual Result<void> destroy(const std::string& label) = 0;

    virtual Result<void> maximise(const std::string& label) = 0;
    virtual Result<void> minimise(const std::string& label) = 0;
    // Brings a minimised window back to its former state.
    virtual Result<void> restore(const std::string& label) = 0;
    virtual Result<void> center(const std::string& label) = 0;

    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<void> set_position(const std::string& label, Point logical_outer_position) = 0;
    virtual Result<void> set_size(const std::string& label, Size logical_inner_size) = 0;
    virtual Result<void> set_min_size(const std::string& label, std::optional<Size> logical_inner_size) = 0;
    virtual Result<void> set_always_on_top(const std::string& label, bool on) = 0;
    virtual Result<void> set_skip_taskbar(const std::string& label, bool on) = 0;
    virtual Result<void> set_minimizable(const std::string& label, bool on) = 0;

    // Hands the window to the desktop's own move loop, following the pointer with the left button down.
    // Fails when the desktop cannot start one (no pointer grab, no window manager).
    virtual Result<void> begin_drag(const std::string& label) = 0;

    [[nodiscard]] virtual Result<double> scale_factor(const std::string& label) const = 0;
    [[nodiscard]] virtual Result<Point> outer_position(const std::string& label) const = 0;  // physical
    [[nodiscard]] virtual Result<Size> outer_size(const std::string& label) const = 0;       // physical
    [[nodiscard]] virtual Result<Size> inner_size(const std::string& label) const = 0;       // physical
    [[nodiscard]] virtual Result<bool> is_visible(const std::string& label) const = 0;
    [[nodiscard]] virtual Result<bool> is_minimised(const std::string& label) const = 0;
    [[nodiscard]] virtual Result<bool> is_maximised(const std::string& label) const = 0;
    [[nodiscard]] virtual Result<bool> is_focused(const std::string& label) const = 0;

    // --- desktop geometry ----------------------------------------------------------------------------

    [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() const = 0;
    [[nodiscard]] virtual Result<Monitor> primary_monitor() const = 0;
    [[nodiscard]] virtual Result<Point> cursor_position() const = 0;  // physical, desktop coordinates
    // Titles of the visible top-level windows of every program on the desktop, non-empty ones only, in
    // the desktop's stacking or listing order.
    [[nodiscard]] virtual Result<std::vector<std::string>> window_titles() const = 0;

    // --- webviews ------------------------------------------------------------------------------------

    // The browser engine's version as a user agent names it (WebKitGTK: "2.50.6"); empty where the layer
    // cannot tell. Any thread.
    [[nodiscard]] virtual std::string engine_version() const { return {}; }

    // The URL the view has committed (not a navigation still in progress); empty before the first.
    [[nodiscard]] virtual Result<std::string> url(const std::string& label) const = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    // Evaluates `script` in the top frame without waiting for it. `on_result`, when given, gets the
    // value as JSON text or the script's error, on the loop thread.
    virtual Result<void> evaluate_script(const std::string& label, const std::string& script,
                                         std::function<void(Result<std::string>)> on_result = {}) = 0;
    // Developer tools available or not; `open` also opens their window when enabling.
    virtual Result<void> set_devtools(const std::string& label, bool enabled, bool open) = 0;
    // Asks the engine to keep less in memory while the view is out of sight. Succeeds without effect on
    // engines that have no such setting.
    virtual Result<void> set_memory_target(const std::string& label, bool low) = 0;

    // --- desktop services ----------------------------------------------------------------------------

    // One tray icon for the run. A desktop without a tray host is no failure: the icon simply shows
    // nowhere. Fails when the icon or its menu cannot be made, or a tray exists already.
    virtual Result<void> create_tray(TraySpec spec) = 0;

    // Shows a modal dialog owned by the window `owner` (none, or a label that names no window: no owner)
    // and blocks until the user answers; returns the index of the chosen button, or `cancel_result` when
    // the dialog was dismissed, could not be shown, or the answer names no button. Never call it on the
    // loop thread: there it answers `cancel_result` at once without showing anything.
    virtual std::size_t show_task_dialog(const TaskDialogSpec& spec,
                                         const std::optional<std::string>& owner) = 0;

    // Lets the user choose one folder; blocks like show_task_dialog. Empty when cancelled; an error when
    // the picker could not be shown (and on the loop thread).
    virtual Result<std::optional<std::filesystem::path>> pick_folder(
        const std::optional<std::string>& owner) = 0;

    // Shows a desktop notification. Fails when the desktop has no notification service or refuses it.
    virtual Result<void> show_notification(Notification notification) = 0;

    // Sets (a path) or clears (empty) the small overlay icon on the window's taskbar button. Fails on a
    // desktop without overlay icons, as on Linux, where nothing is shown.
    virtual Result<void> set_overlay_icon(const std::string& label,
                                          const std::optional<std::filesystem::path>& icon) = 0;

    // Opens `url` with the desktop's default program, without a command shell. `on_done` learns on the
    // loop thread whether the opener took it.
    virtual void open_external(const std::string& url, std::function<void(Result<void>)> on_done = {}) = 0;

    // --- single instance -----------------------------------------------------------------------------

    // Takes the guard, or hands `own` to the process that holds it. As the first instance, later starts
    // arrive at `on_second_start` on the loop thread. Fails when neither can be done in time.
    virtual Result<InstanceRole> claim_single_instance(const InstanceSpec& spec, const SecondStart& own,
                                                       std::function<void(SecondStart)> on_second_start) = 0;
    // Lets go of the guard so that a new process started now becomes the first instance.
    virtual void release_single_instance() = 0;
    // Whether another process holds the guard now; looks without taking it and without waiting.
    [[nodiscard]] virtual bool single_instance_held(const InstanceSpec& spec) const = 0;
};

// Builds the platform's window shell on the calling thread, which then runs its loop. Fails when the
// desktop cannot be reached (no display) or the engine cannot start.
[[nodiscard]] Result<std::unique_ptr<WindowShell>> make_window_shell(const ShellOptions& options);

}  // namespace zorvi::window_shell

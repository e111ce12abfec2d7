// The window shell on GTK 3 and WebKitGTK 4.1. System calls only: every decision is the caller's.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/url.h"
#include "window_shell/linux/desktop_notifications.h"
#include "window_shell/linux/single_instance_lock.h"
#include "window_shell/linux/x11_window_titles.h"
#include "window_shell/loop_call.h"
#include "window_shell/page_host.h"
#include "window_shell/window_shell.h"

// Handed to posix_spawnp in open_external, so that the link opener starts with this process's own
// environment.
extern char** environ;

namespace zorvi::window_shell {

namespace gtk {

namespace {

// The private scheme through which host.upload sends bytes; pages never name it.
constexpr const char* upload_scheme = "zorvi-ipc";
constexpr const char* upload_url = "zorvi-ipc://host/upload";
// The name appears in three places that must agree: here, for the registration in build_window and
// the signal detail in connect_view, and inside the expression in page_engine. If one differs,
// page messages stop reaching on_script_message.
constexpr const char* message_handler = "zorviHost";
// Uploads above this size are refused before they are held in memory.
constexpr std::size_t upload_limit = std::size_t{512} << 20;

// A view that a page opens shares its opener's scripts and message channel, whatever content manager it
// is given, so messages carry their document's origin.
const PageHostEngine page_engine{"window.webkit.messageHandlers.zorviHost", upload_url, true};

std::string no_window(const std::string& label) {
    return "no window is labelled '" + label + "'";
}
const std::string loop_ended(loop_ended_text);

// Copies the text and frees the error. A null error, or one without a message, gives "unknown
// error". The pointer comes by value, so the caller's own copy dangles afterwards and must not be
// used again.
std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Holds one GObject reference.
template <class T>
class Ref {
  public:
    Ref() = default;
    // Adopts a reference that the caller already owns and adds none. For a borrowed object pass
    // g_object_ref(object), as handle_upload does, or the destructor gives back a reference that
    // was never taken.
    explicit Ref(T* object) : object_(object) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        // Without this test a move onto itself would release the object and leave null behind.
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    void reset() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
        object_ = nullptr;
    }
    [[nodiscard]] T* get() const { return object_; }

  private:
    T* object_ = nullptr;
};

// Returns a new reference that the caller must release, or null for a malformed image. The buffer
// must hold exactly four bytes per pixel: a 16 by 16 image needs 1024. The factors are widened
// before they are multiplied, since a large width times height could overflow an int.
GdkPixbuf* pixbuf_of(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return nullptr;
    }
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so neither
    // the image nor this local reference has to outlive the call.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Needs a non-null error. A load that was stopped and one that a policy decision interrupted both
// count as cancelled, which lets the owner tell them from a load that really failed.
LoadResult failure_of(const GError* error) {
    LoadResult result;
    result.error_code = error->code;
    result.error_text = error->message != nullptr ? error->message : "";
    result.cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                       g_error_matches(error, WEBKIT_POLICY_ERROR,
                                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    return result;
}

}  // namespace

class Shell;

// One window with its webview. Lives on the loop thread only.
struct NativeWindow {
    Shell* shell = nullptr;
    std::string label;
    WindowSpec spec;
    // Borrowed from GTK: the toplevel holds the view as its child, so destroying the window lets
    // go of the view too. Neither pointer may be used after that.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Made anew for each window. The injected script carries it, and a page message or upload that
    // presents it is marked as proven.
    std::string secret;
    // The address of the document on show, not of one still loading. It follows commits and
    // same-document navigation.
    std::string committed_url;
    bool provisional = false;  // between a load's start and its commit
    // The document the last navigation decision let fetch. Only a top-frame load starts after its decision,
    // and before any other decision of the view, so a start names the navigation that it begins.
    std::optional<std::string> decided_uri;
    std::optional<std::string> judged_at_start;  // the top-frame load in progress, judged when it started
    bool refused = false;  // the load in progress was refused: it ends as cancelled, whatever comes
    std::optional<LoadResult> failure;  // of the load in progress
    GdkRectangle last_geometry{};
    GdkWindowState last_state{};
    // Set as soon as the window is disposed or the shell is being destroyed. From then on live()
    // turns signals away although the struct still exists.
    bool gone = false;
    // Handler ids on the view, kept so that dispose can disconnect them one by one before the view
    // is destroyed.
    std::vector<gulong> view_signals;
};

// The window operations share one route: the public method packs its work, call() runs it on the
// loop thread, and the window is looked up there by label. The windows, the tray and the event
// handlers are therefore touched on that thread without a lock. The two mutexes cover what other
// threads reach directly: the end of the loop and the timers.
class Shell final : public WindowShell {
  public:
    explicit Shell(const ShellOptions& options);
    ~Shell() override;

    int run() override;
    void quit(int exit_code) override;
    bool post(std::function<void()> work) override;
    TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel_timer(TimerId id) override;
    // The loop thread is the one that constructed the shell, so run() belongs on that same thread.
    [[nodiscard]] bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

    // Replaced on the loop thread, where emit() reads it, so no event can meet a half-assigned
    // handler.
    void set_window_event_handler(std::function<void(const WindowEvent&)> handler) override {
        on_loop(
            [this, handler = std::move(handler)]() mutable { window_event_handler_ = std::move(handler); });
    }
    void set_close_request_handler(std::function<bool(const std::string&)> handler) override {
        on_loop(
            [this, handler = std::move(handler)]() mutable { close_request_handler_ = std::move(handler); });
    }

    // The work may wait in the loop's queue, so the spec is moved into it rather than referred to.
    // The window pointer from build_window stays inside; callers know windows by label.
    Result<void> create_window(WindowSpec spec) override {
        return call<void>([this, spec = std::move(spec)]() mutable -> Result<void> {
            auto built = build_window(std::move(spec), nullptr);
            if (!built) {
                return fail(built.error());
            }
            return {};
        });
    }
    // In alphabetical order, as the map keeps them. When the loop has ended the call fails and the
    // list comes back empty.
    [[nodiscard]] std::vector<std::string> window_labels() const override {
        auto labels = call<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
            std::vector<std::string> out;
            out.reserve(windows_.size());
            for (const auto& [label, w] : windows_) {
                out.push_back(label);
            }
            return out;
        });
        return labels.value_or(std::vector<std::string>{});
    }
    // False also when the question can no longer be asked because the loop has ended.
    [[nodiscard]] bool has_window(const std::string& label) const override {
        return call<bool>([this, label]() -> Result<bool> { return windows_.contains(label); })
            .value_or(false);
    }

    Result<void> show(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { gtk_widget_show_all(w.window); });
    }
    Result<void> hide(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { gtk_widget_hide(w.window); });
    }
    // Presenting raises the window; the second step moves the keyboard focus to the webview, so
    // that typing reaches the page.
    Result<void> focus(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) {
            gtk_window_present(GTK_WINDOW(w.window));
            gtk_widget_grab_focus(GTK_WIDGET(w.view));
        });
    }
    // Asks the close-request handler first, which can keep the window open. destroy() skips that
    // question.
    Result<void> close(const std::string& label) override {
        return with_window(label, [this](NativeWindow& w) { request_close(w); });
    }
    Result<void> destroy(const std::string& label) override {
        return with_window(label, [this](NativeWindow& w) { dispose(w.label); });
    }
    Result<void> maximise(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
    }
    Result<void> minimise(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
    }
    Result<void> restore(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    Result<void> center(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { center_on_primary(w); });
    }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return with_window(
            label, [title](NativeWindow& w) { gtk_window_set_title(GTK_WINDOW(w.window), title.c_str()); });
    }
    Result<void> set_position(const std::string& label, Point p) override {
        return with_window(label, [p](NativeWindow& w) {
            gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(std::lround(p.x)),
                            static_cast<int>(std::lround(p.y)));
        });
    }
    Result<void> set_size(const std::string& label, Size s) override {
        return with_window(label, [s](NativeWindow& w) {
            // Rounds to whole pixels and keeps at least one: 0.4 rounds to 0 and becomes 1. GTK
            // accepts only positive sizes here.
            const int width = std::max(1, static_cast<int>(std::lround(s.width)));
            const int height = std::max(1, static_cast<int>(std::lround(s.height)));
            gtk_window_resize(GTK_WINDOW(w.window), width, height);
        });
    }
    Result<void> set_min_size(const std::string& label, std::optional<Size> s) override {
        return with_window(label, [s](NativeWindow& w) { apply_min_size(w, s); });
    }
    Result<void> set_always_on_top(const std::string& label, bool on) override {
        return with_window(label,
                           [on](NativeWindow& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
    }
    Result<void> set_skip_taskbar(const std::string& label, bool on) override {
        return with_window(label, [on](NativeWindow& w) {
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), on);
            gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), on);
        });
    }
    Result<void> set_minimizable(const std::string& label, bool on) override {
        return with_window(label, [on](NativeWindow& w) {
            // Stored in the spec as well, so that a window without a native window yet gets the
            // setting from on_realize.
            w.spec.minimizable = on;
            apply_functions(w);
        });
    }
    // Does not go through with_window, whose action returns nothing: a drag can fail, and that
    // error has to reach the caller.
    Result<void> begin_drag(const std::string& label) override {
        return call<void>([this, label]() -> Result<void> {
            NativeWindow* w = find(label);
            if (w == nullptr) {
                return fail(no_window(label));
            }
            return start_move_drag(*w);
        });
    }

    [[nodiscard]] Result<double> scale_factor(const std::string& label) const override {
        return read<double>(label, [](const NativeWindow& w) -> Result<double> {
            return static_cast<double>(gtk_widget_get_scale_factor(w.window));
        });
    }
    // The outer frame, decorations included. GTK measures in application pixels, so the values are
    // multiplied by the window's scale: a frame at (100, 50) on a scale of 2 is reported as (200,
    // 100).
    [[nodiscard]] Result<Point> outer_position(const std::string& label) const override {
        return read<Point>(label, [](const NativeWindow& w) -> Result<Point> {
            auto frame = frame_of(w);
            if (!frame) {
                return fail(frame.error());
            }
            const double s = gtk_widget_get_scale_factor(w.window);
            return Point{frame->x * s, frame->y * s};
        });
    }
    [[nodiscard]] Result<Size> outer_size(const std::string& label) const override {
        return read<Size>(label, [](const NativeWindow& w) -> Result<Size> {
            auto frame = frame_of(w);
            if (!frame) {
                return fail(frame.error());
            }
            const double s = gtk_widget_get_scale_factor(w.window);
            return Size{frame->width * s, frame->height * s};
        });
    }
    // The size without the window manager's decorations, scaled like the outer one. Unlike
    // outer_size it needs no native window, so it also works before the window is realised.
    [[nodiscard]] Result<Size> inner_size(const std::string& label) const override {
        return read<Size>(label, [](const NativeWindow& w) -> Result<Size> {
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
            const double s = gtk_widget_get_scale_factor(w.window);
            return Size{width * s, height * s};
        });
    }
    [[nodiscard]] Result<bool> is_visible(const std::string& label) const override {
        return read<bool>(label, [](const NativeWindow& w) -> Result<bool> {
            return gtk_widget_get_visible(w.window) != 0;
        });
    }
    [[nodiscard]] Result<bool> is_minimised(const std::string& label) const override {
        return read<bool>(label, [](const NativeWindow& w) -> Result<bool> {
            return has_state(w, GDK_WINDOW_STATE_ICONIFIED);
        });
    }
    [[nodiscard]] Result<bool> is_maximised(const std::string& label) const override {
        return read<bool>(label, [](const NativeWindow& w) -> Result<bool> {
            return has_state(w, GDK_WINDOW_STATE_MAXIMIZED);
        });
    }
    [[nodiscard]] Result<bool> is_focused(const std::string& label) const override {
        return read<bool>(label, [](const NativeWindow& w) -> Result<bool> {
            return gtk_window_is_active(GTK_WINDOW(w.window)) != 0;
        });
    }

    [[nodiscard]] Result<std::vector<Monitor>> monitors() const override {
        return call<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> { return list_monitors(); });
    }
    [[nodiscard]] Result<Monitor> primary_monitor() const override {
        return call<Monitor>([]() -> Result<Monitor> {
            auto all = list_monitors();
            if (!all) {
                return fail(all.error());
            }
            for (const auto& m : *all) {
                if (m.primary) {
                    return m;
                }
            }
            if (!all->empty()) {
                return all->front();  // X11 without a primary output: the first stands in
            }
            return fail("the display has no monitors");
        });
    }
    // Each step of the lookup may yield null, and a missing display, seat or pointer ends in the
    // same error. The position is scaled by the monitor under the pointer, or by 1 when there is
    // none at that point.
    [[nodiscard]] Result<Point> cursor_position() const override {
        return call<Point>([]() -> Result<Point> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer == nullptr) {
                return fail("the display has no pointer");
            }
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            const double s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
            return Point{x * s, y * s};
        });
    }
    [[nodiscard]] Result<std::vector<std::string>> window_titles() const override {
        return call<std::vector<std::string>>([]() { return x11_window_titles(); });
    }

    [[nodiscard]] std::string engine_version() const override {
        return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
               "." + std::to_string(webkit_get_micro_version());
    }
    // The committed address, so during a load it is still the page that the window shows.
    [[nodiscard]] Result<std::string> url(const std::string& label) const override {
        return read<std::string>(
            label, [](const NativeWindow& w) -> Result<std::string> { return w.committed_url; });
    }
    // Succeeds as soon as the load has been asked for. Whether it is allowed or completes is
    // reported through the navigation and page-load handlers.
    Result<void> navigate(const std::string& label, const std::string& url) override {
        return with_window(label, [url](NativeWindow& w) { webkit_web_view_load_uri(w.view, url.c_str()); });
    }
    Result<void> evaluate_script(const std::string& label, const std::string& script,
                                 std::function<void(Result<std::string>)> on_result) override;
    // Turning the tools off also closes an open inspector. `open` has no effect unless `enabled`
    // is set.
    Result<void> set_devtools(const std::string& label, bool enabled, bool open) override {
        return with_window(label, [enabled, open](NativeWindow& w) {
            webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), enabled);
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
            if (!enabled) {
                webkit_web_inspector_close(inspector);
            } else if (open) {
                webkit_web_inspector_show(inspector);
            }
        });
    }
    // WebKitGTK has no per-view memory target; the engine trims memory under pressure by itself.
    Result<void> set_memory_target(const std::string& label, bool) override {
        return with_window(label, [](NativeWindow&) {});
    }

    Result<void> create_tray(TraySpec spec) override;
    std::size_t show_task_dialog(const TaskDialogSpec& spec,
                                 const std::optional<std::string>& owner) override;
    Result<std::optional<std::filesystem::path>> pick_folder(
        const std::optional<std::string>& owner) override;
    Result<void> show_notification(Notification notification) override;
    Result<void> set_overlay_icon(const std::string& label,
                                  const std::optional<std::filesystem::path>&) override {
        // An unknown label gets its own error, so that the caller can tell a wrong window from a
        // desktop that lacks the feature.
        if (!has_window(label)) {
            return fail(no_window(label));
        }
        return fail("this desktop has no taskbar overlay icons");
    }
    void open_external(const std::string& url, std::function<void(Result<void>)> on_done) override;
    Result<InstanceRole> claim_single_instance(const InstanceSpec& spec, const SecondStart& own,
                                               std::function<void(SecondStart)> on_second_start) override;
    void release_single_instance() override { instance_.release(); }
    [[nodiscard]] bool single_instance_held(const InstanceSpec& spec) const override {
        return InstanceLock::held_elsewhere(spec);
    }

    // Signal handlers reach the shell through these.
    void emit(const std::string& label, WindowEvent::Kind kind) {
        if (window_event_handler_) {
            auto handler = window_event_handler_;  // the handler may replace itself
            handler(WindowEvent{label, kind});
        }
    }
    // The way out shared by close(), the window's close button and a page that closes itself. A
    // handler that returns true keeps the window; without a handler, or on false, the window is
    // disposed. The label is copied first because the handler may itself dispose of the window.
    void request_close(NativeWindow& w) {
        const std::string label = w.label;
        if (close_request_handler_) {
            auto handler = close_request_handler_;
            if (handler(label)) {
                return;
            }
        }
        dispose(label);
    }
    Result<NativeWindow*> build_window(WindowSpec spec, WebKitWebView* related);
    // Compares pointers without using the view. A disposed window has already left the map, so its
    // view yields null even while the toolkit objects still exist.
    NativeWindow* window_of_view(WebKitWebView* view) {
        for (auto& [label, w] : windows_) {
            if (w->view == view) {
                return w.get();
            }
        }
        return nullptr;
    }
    void handle_upload(WebKitURISchemeRequest* request);

  private:
    // Runs `work` on the loop thread and waits for its result; directly when already there.
    template <class T>
    Result<T> call(std::function<Result<T>()> work) const {
        // Queries are const, but queueing work on the loop is not, hence the cast. The work itself
        // must not change a window when it comes from a const method.
        return call_on_loop<T>(const_cast<Shell&>(*this), std::move(work));
    }
    void on_loop(std::function<void()> work) { run_on_loop(*this, std::move(work)); }
    // Looks the label up on the loop thread, right before acting, so the window cannot go between
    // the lookup and the action. The result reports an unknown label or an ended loop; what the
    // action does is not reported.
    Result<void> with_window(const std::string& label, std::function<void(NativeWindow&)> act) {
        return call<void>([this, label, act = std::move(act)]() -> Result<void> {
            NativeWindow* w = find(label);
            if (w == nullptr) {
                return fail(no_window(label));
            }
            act(*w);
            return {};
        });
    }
    template <class T>
    Result<T> read(const std::string& label, std::function<Result<T>(const NativeWindow&)> get) const {
        // The read-only twin of with_window. Here the getter's own result is passed on, so that a
        // query can fail for reasons besides the label.
        return call<T>([this, label, get = std::move(get)]() -> Result<T> {
            auto it = windows_.find(label);
            if (it == windows_.end()) {
                return fail(no_window(label));
            }
            return get(*it->second);
        });
    }
    // Loop thread only. Do not keep the pointer across turns of the loop: once the window is
    // disposed, a later turn frees it.
    NativeWindow* find(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    // Takes the window out at once; the toolkit objects go on the next turn of the loop, so that a
    // signal handler that asked for it never runs on a freed window.
    void dispose(const std::string& label);
    WebKitWebContext* context_for(const WebviewSpec& spec);
    void connect_view(NativeWindow& w);
    static void center_on_primary(NativeWindow& w);
    static void apply_min_size(NativeWindow& w, std::optional<Size> size);
    static void apply_functions(NativeWindow& w);
    static Result<void> start_move_drag(NativeWindow& w);
    static Result<GdkRectangle> frame_of(const NativeWindow& w);
    // False for a window that has no native window yet, since there is no state to ask for.
    static bool has_state(const NativeWindow& w, GdkWindowState state) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
    }
    static Result<std::vector<Monitor>> list_monitors();
    // A missing owner or an unknown label gives null, so that the dialog opens without a parent
    // instead of failing.
    GtkWindow* owner_window(const std::optional<std::string>& owner) {
        NativeWindow* w = owner ? find(*owner) : nullptr;
        return w != nullptr ? GTK_WINDOW(w->window) : nullptr;
    }

    ShellOptions options_;
    std::thread::id loop_thread_;
    int exit_code_ = 0;

    mutable std::mutex post_mutex_;  // orders post() against the end of the loop
    // Goes from false to true once, in run(), and is never reset. After that post() and
    // start_timer() refuse new work.
    bool ended_ = false;
    struct TimerEntry {
        guint source = 0;
        std::function<void()> work;
    };
    // Guards the timer table and the id counter. start_timer takes post_mutex_ first and this one
    // second; code that needs both must keep that order or two threads can deadlock.
    std::mutex timer_mutex_;
    std::map<TimerId, TimerEntry> timers_;
    // Starts at 1 because start_timer returns 0 when no timer was started, so cancelling that 0
    // finds nothing.
    TimerId next_timer_ = 1;

    // Held through pointers because each window's address is the data of its signal handlers and
    // must not change when the map does.
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    WebKitWebContext* context_ = nullptr;
    std::function<void(const WindowEvent&)> window_event_handler_;
    std::function<bool(const std::string&)> close_request_handler_;

    struct Tray;
    std::unique_ptr<Tray> tray_;
    // Dialogs that another thread is waiting for. run() destroys them at the end of the loop,
    // which settles each answer.
    std::set<GtkWidget*> open_dialogs_;
    std::unique_ptr<DesktopNotifications> notifications_;
    InstanceLock instance_;
    std::function<void(SecondStart)> on_second_start_;
};

// Complete before the shell's constructor and destructor, which release it.
struct Shell::Tray {
    // Owned here because the menu and click callbacks hold a raw pointer to this struct and read
    // the handlers from it long after create_tray has returned.
    TraySpec spec;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    // The null checks let a half-built tray be dropped when create_tray fails midway.
    ~Tray() {
        if (menu != nullptr) {
            gtk_widget_destroy(menu);
        }
        if (icon != nullptr) {
            g_object_unref(icon);
        }
    }
};

// --- the loop --------------------------------------------------------------------------------------------

namespace {

struct Posted {
    std::function<void()> work;
};

// Takes the work out before running it, so that its captures are released when this function
// returns. The explicit null is needed because a moved-from function has an unspecified state.
// Returning G_SOURCE_REMOVE makes it a one-time call.
gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    auto work = std::move(posted->work);
    posted->work = nullptr;
    if (work) {
        work();
    }
    return G_SOURCE_REMOVE;
}

// Called by GLib when the source goes, whether or not it has run, so the allocation from post() is
// freed in both cases.
void drop_posted(gpointer data) {
    delete static_cast<Posted*>(data);
}

}  // namespace

Shell::Shell(const ShellOptions& options)
    : options_(options), loop_thread_(std::this_thread::get_id()), instance_([this](SecondStart start) {
          post([this, start = std::move(start)]() mutable {
              if (on_second_start_) {
                  on_second_start_(std::move(start));
              }
          });
      }) {
    if (options_.default_icon) {
        // A malformed default icon is passed over and the shell starts without one.
        if (GdkPixbuf* icon = pixbuf_of(*options_.default_icon)) {
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        }
    }
    // Built here because clicks are delivered to the main context of the constructing thread. A
    // clicked link goes to open_external without a completion callback, so a failure to open it is
    // not reported.
    notifications_ = std::make_unique<DesktopNotifications>(
        options_.product_name, [this](const std::string& link) { open_external(link, {}); });
}

// Tears down in dependency order. No second start is accepted once the windows begin to go; the
// windows are marked gone first so that signals raised by their destruction are ignored, and no
// "destroyed" events are sent. The web context is released last, after the views made from it.
Shell::~Shell() {
    instance_.release();
    for (auto& [label, w] : windows_) {
        w->gone = true;
        gtk_widget_destroy(w->window);
    }
    windows_.clear();
    tray_.reset();
    notifications_.reset();
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
}

// Blocks until quit() ends the main loop, then closes the shell to new work and drains what is
// left. The steps must keep this order: the drain ends only because post() already refuses
// additions, and the exit code is read last because drained work may still set it.
int Shell::run() {
    gtk_main();
    {
        // The lock is held for this one assignment. Drained work may call post(), which takes the
        // same mutex on this thread.
        std::lock_guard lock(post_mutex_);
        ended_ = true;
    }
    // Work posted before the end still runs, so that no caller waits for ever; nothing new arrives.
    for (GtkWidget* dialog : std::set<GtkWidget*>(open_dialogs_)) {
        gtk_widget_destroy(dialog);
    }
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
    return exit_code_;
}

// Can be called from any thread, and also before run(): the request then waits in the queue and
// ends the loop at its first turns. With several calls the last one to run decides the exit code.
void Shell::quit(int exit_code) {
    post([this, exit_code] {
        exit_code_ = exit_code;
        // While run() drains the queue there is no main loop left, and gtk_main_quit must not be
        // called without one.
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    });
}

// Returns false, without running or keeping the work, once the loop has ended. The lock spans the
// test and the queueing, so that accepted work is in the queue before run() starts its drain.
bool Shell::post(std::function<void()> work) {
    std::lock_guard lock(post_mutex_);
    if (ended_) {
        return false;
    }
    // Default priority instead of the lower one usual for idle sources, so that a busy display
    // does not keep posted work waiting. Sources of equal priority run in the order in which they
    // were added.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, drop_posted);
    return true;
}

// Returns 0 and drops the work when the loop has ended. Otherwise the work runs once on the loop
// thread unless cancel_timer comes first.
TimerId Shell::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    std::lock_guard ended_lock(post_mutex_);
    if (ended_) {
        return 0;
    }
    // Held until the table entry is in place. With a delay of 0 the loop thread may fire before
    // this thread gets that far; it then waits here and finds the entry.
    std::lock_guard lock(timer_mutex_);
    const TimerId id = next_timer_++;
    struct Fire {
        Shell* shell;
        TimerId id;
    };
    // Takes the work out of the table under the lock and runs it after unlocking, so that the work
    // may start or cancel timers itself. A missing entry means that a cancel won the race, and
    // nothing runs.
    auto fire = [](gpointer data) -> gboolean {
        auto* f = static_cast<Fire*>(data);
        std::function<void()> due;
        {
            std::lock_guard timers_lock(f->shell->timer_mutex_);
            auto it = f->shell->timers_.find(f->id);
            if (it == f->shell->timers_.end()) {
                return G_SOURCE_REMOVE;
            }
            due = std::move(it->second.work);
            f->shell->timers_.erase(it);
        }
        due();
        return G_SOURCE_REMOVE;
    };
    // Clamped before the narrowing cast: a delay of -5 ms becomes 0, and a huge one stops at
    // G_MAXINT instead of wrapping into a short wait.
    const guint interval = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXINT));
    const guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, fire, new Fire{this, id},
                                            [](gpointer data) { delete static_cast<Fire*>(data); });
    timers_.emplace(id, TimerEntry{source, std::move(work)});
    return id;
}

// An id that has fired, was cancelled or is 0 is ignored. Removing the source also frees its Fire
// record through the destroy function given to GLib. Work that has already left the table cannot
// be stopped any more.
void Shell::cancel_timer(TimerId id) {
    std::lock_guard lock(timer_mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    g_source_remove(it->second.source);
    timers_.erase(it);
}

// --- windows and webviews ------------------------------------------------------------------------------

WebKitWebContext* Shell::context_for(const WebviewSpec& spec) {
    // One context serves the views that are built here without an opener. The first spec decides
    // the data folder, and the folders in later specs are not looked at.
    if (context_ != nullptr) {
        return context_;
    }
    WebKitWebsiteDataManager* data = nullptr;
    // Without a folder the engine's default data manager is used. With one, the cache gets its own
    // subfolder beside the persistent data.
    if (!spec.data_folder.empty()) {
        const std::string base = spec.data_folder.string();
        const std::string cache = (spec.data_folder / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    }
    context_ =
        data != nullptr ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data != nullptr) {
        g_object_unref(data);
    }
    // Registered once, when the context is made. The shell's raw pointer goes along, so the
    // context must not deliver requests after the shell has gone.
    webkit_web_context_register_uri_scheme(
        context_, upload_scheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<Shell*>(self)->handle_upload(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marked secure so that pages loaded over https may call it without a mixed-content block, and
    // as CORS-enabled so that a fetch from another origin is possible at all. The reply's
    // allow-origin header in Upload::finish completes this.
    webkit_security_manager_register_uri_scheme_as_secure(security, upload_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, upload_scheme);
    return context_;
}

// Builds, connects and registers one window. `related` is the opener's view when a page asked for
// the window, and null when the host did. Everything that can be refused is tested before the
// first toolkit object is made, so a failure leaves nothing to undo. The result is borrowed:
// windows_ owns the window.
Result<NativeWindow*> Shell::build_window(WindowSpec spec, WebKitWebView* related) {
    if (ended_) {
        return fail(loop_ended);
    }
    if (spec.label.empty()) {
        return fail("a window needs a label");
    }
    if (windows_.contains(spec.label)) {
        return fail("a window labelled '" + spec.label + "' exists already");
    }
    // Checked for host windows only. For a page-opened window the engine performs the load itself,
    // and the URL in the spec is neither parsed nor loaded here.
    if (!spec.webview.url.empty() && related == nullptr) {
        GUri* uri = g_uri_parse(spec.webview.url.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (uri == nullptr) {
            return fail("not a URL: " + spec.webview.url);
        }
        g_uri_unref(uri);
    }
    auto owned = std::make_unique<NativeWindow>();
    // Refers to the heap object, so it stays valid after `owned` is moved into the map further
    // down.
    NativeWindow& w = *owned;
    w.shell = this;
    w.label = spec.label;
    w.secret = make_view_secret();
    w.spec = std::move(spec);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Binds the label and the secret into the script. It runs at document start and in the top
    // frame only, so it is in place before the page's own scripts and frames do not receive it.
    const std::string script =
        wrap_injected_script(w.spec.webview.injected_script, w.label, w.secret, page_engine);
    if (!script.empty()) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    webkit_user_content_manager_register_script_message_handler(content, message_handler);

    // A view opened by a page shares its opener's process but gets this content manager, so it runs
    // none of the opener's scripts.
    GObject* view_object =
        related != nullptr ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                "user-content-manager", content, nullptr))
                           : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                context_for(w.spec.webview),
                                                                "user-content-manager", content, nullptr));
    // The view holds its own reference to the content manager. Dropping ours here ties the
    // manager's life to the view's.
    g_object_unref(content);
    w.view = WEBKIT_WEB_VIEW(view_object);

    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    if (!w.spec.webview.user_agent.empty()) {
        webkit_settings_set_user_agent(settings, w.spec.webview.user_agent.c_str());
    }
    webkit_settings_set_enable_developer_extras(settings, w.spec.webview.devtools);
    // Lets scripts ask for windows without a user gesture. The question then reaches on_create,
    // where the host's handler decides.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w.window);
    gtk_window_set_title(window, w.spec.title.c_str());
    gtk_window_set_decorated(window, w.spec.decorations);
    gtk_window_set_resizable(window, w.spec.resizable);
    gtk_window_set_keep_above(window, w.spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, w.spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, w.spec.skip_taskbar);
    // Transparency takes three parts: a visual with an alpha channel, a toplevel that GTK does not
    // paint, and a webview with a clear background. On a screen without such a visual the first
    // part is skipped and the window is built all the same.
    if (w.spec.transparent || w.spec.webview.transparent_background) {
        GdkScreen* screen = gtk_widget_get_screen(w.window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(w.window, visual);
        }
        gtk_widget_set_app_paintable(w.window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w.view, &clear);
    }
    // Without a size the window starts at 800 by 600. A given size is rounded and kept at one
    // pixel or more, as in set_size.
    const Size size = w.spec.size.value_or(Size{800, 600});
    gtk_window_set_default_size(window, std::max(1, static_cast<int>(std::lround(size.width))),
                                std::max(1, static_cast<int>(std::lround(size.height))));
    apply_min_size(w, w.spec.min_size);
    if (w.spec.position) {
        gtk_window_move(window, static_cast<int>(std::lround(w.spec.position->x)),
                        static_cast<int>(std::lround(w.spec.position->y)));
    }
    // Set after the explicit position, for specs that ask for both.
    if (w.spec.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    // Must come before the window is shown or realised, or on_realize and the first geometry
    // events would be missed.
    connect_view(w);
    if (w.spec.maximised) {
        gtk_window_maximize(window);
    }
    NativeWindow* raw = owned.get();
    // Registered before showing and loading, because those can raise events at once and a handler
    // that looks the label up must find the window. The key is read through `raw`, as `owned` is
    // being moved from.
    windows_.emplace(raw->label, std::move(owned));
    // A page-opened view shows itself when the engine says it is ready to.
    if (raw->spec.visible && related == nullptr) {
        gtk_widget_show_all(raw->window);
    } else {
        // A hidden window is still realised, so that it has a native window for the window-manager
        // functions and frame queries. The view is shown inside it, ready for a later show.
        gtk_widget_realize(raw->window);
        gtk_widget_show(GTK_WIDGET(raw->view));
    }
    // The load starts last, when the handlers are connected and the window can be found by its
    // label.
    if (related == nullptr && !raw->spec.webview.url.empty()) {
        webkit_web_view_load_uri(raw->view, raw->spec.webview.url.c_str());
    }
    if (raw->spec.handlers.on_ready) {
        // Views are ready when built here; reported on the next turn so the caller sees its own
        // create_window return first, as it does where views are built asynchronously.
        post([this, label = raw->label] {
            // Looked up again by label, since the window may have been disposed before this turn.
            // A captured pointer could be dangling by then.
            NativeWindow* ready = find(label);
            if (ready != nullptr && ready->spec.handlers.on_ready) {
                auto on_ready = ready->spec.handlers.on_ready;
                on_ready(label);
            }
        });
    }
    return raw;
}

// Works in two halves. At once the window leaves the map, is marked gone and hidden, so its label
// can be used again and its signals are ignored. On a later turn the toolkit objects are destroyed
// and the "destroyed" event is sent. An unknown label does nothing, so disposing twice is
// harmless.
void Shell::dispose(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    std::unique_ptr<NativeWindow> w = std::move(it->second);
    windows_.erase(it);
    w->gone = true;
    gtk_widget_hide(w->window);
    // Ownership passes to the idle callback, which wraps the pointer again and frees it when it
    // returns.
    NativeWindow* raw = w.release();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            std::unique_ptr<NativeWindow> doomed(static_cast<NativeWindow*>(data));
            // Handlers come off before the widget is destroyed: they hold a pointer to `doomed`,
            // and the view or its content manager may outlive this callback if something else
            // holds a reference.
            for (gulong id : doomed->view_signals) {
                g_signal_handler_disconnect(doomed->view, id);
            }
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(doomed->view);
            g_signal_handlers_disconnect_by_data(content, doomed.get());
            g_signal_handlers_disconnect_by_data(doomed->window, doomed.get());
            gtk_widget_destroy(doomed->window);
            // Sent after the widget is destroyed and while the struct still exists, because the
            // label is read from it.
            doomed->shell->emit(doomed->label, WindowEvent::Kind::destroyed);
            return G_SOURCE_REMOVE;
        },
        raw, nullptr);
}

// Centres in the work area, not the whole monitor. For an 800 by 600 window in an area at (0, 27)
// of 1920 by 1053, x is (1920 - 800) / 2 = 560 and y is 27 + (1053 - 600) / 2 = 253. Without a
// primary monitor the first one is used, and without monitors the window stays where it is.
void Shell::center_on_primary(NativeWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
}

void Shell::apply_min_size(NativeWindow& w, std::optional<Size> size) {
    GdkGeometry geometry{};
    if (size) {
        geometry.min_width = static_cast<int>(std::lround(size->width));
        geometry.min_height = static_cast<int>(std::lround(size->height));
    }
    // With no size the hint mask is empty, which lifts an earlier minimum instead of setting one
    // of zero.
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry,
                                  size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
}

// Tells the window manager which operations to offer. The complete set is rebuilt each time
// because GDK replaces the old set. on_realize holds the same rules for the moment the native
// window appears, so change both together.
void Shell::apply_functions(NativeWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) {
        return;  // applied on realize
    }
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (w.spec.resizable) {
        functions |= GDK_FUNC_RESIZE;
    }
    if (w.spec.minimizable) {
        functions |= GDK_FUNC_MINIMIZE;
    }
    // A window of fixed size cannot be maximised either, whatever its maximizable flag says.
    if (w.spec.maximizable && w.spec.resizable) {
        functions |= GDK_FUNC_MAXIMIZE;
    }
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// Hands the move over to the window manager, which follows the pointer until the button is
// released. It fails for a hidden window, a display without a pointer, or when the primary button
// is not down.
Result<void> Shell::start_move_drag(NativeWindow& w) {
    if (!gtk_widget_get_visible(w.window)) {
        return fail("the window is not shown");
    }
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return fail("the display has no pointer");
    }
    GdkModifierType mask{};
    // Asks for the button's state now, not at the time of the page's request. The button may have
    // been released in between, and a drag begun then would have no release to end it.
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) {
        return fail("the pointer's button is not held down, so there is no drag to follow");
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, gtk_get_current_event_time());
    return {};
}

// Fails until the window is realised. The extents include the decorations and are in application
// pixels; callers apply the scale.
Result<GdkRectangle> Shell::frame_of(const NativeWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) {
        return fail("the window has no native window yet");
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

Result<std::vector<Monitor>> Shell::list_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return fail("no display");
    }
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle bounds{};
        GdkRectangle work{};
        gdk_monitor_get_geometry(monitor, &bounds);
        gdk_monitor_get_workarea(monitor, &work);
        // Each monitor is scaled by its own factor: a geometry of 1280 by 720 at a scale of 2 is
        // reported as 2560 by 1440. Bounds and work area must use the same factor to stay
        // comparable.
        const double s = gdk_monitor_get_scale_factor(monitor);
        out.push_back(Monitor{{bounds.x * s, bounds.y * s, bounds.width * s, bounds.height * s},
                              {work.x * s, work.y * s, work.width * s, work.height * s},
                              s,
                              gdk_monitor_is_primary(monitor) != 0});
    }
    return out;
}

// --- webview signals -----------------------------------------------------------------------------------

namespace {

// The first step of nearly every signal handler. The struct stays allocated until dispose's later
// turn, so reading the flag is valid, while null tells the handler that the host has already let
// the window go.
NativeWindow* live(gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    return w->gone ? nullptr : w;
}

// Names the sender by the window's committed document. `proven` must come from a check of the
// window's secret; pass false when there was none.
MessageSender sender_of(const NativeWindow& w, bool proven) {
    MessageSender sender;
    sender.label = w.label;
    sender.proven = proven;
    sender.committed_url = w.committed_url;
    return sender;
}

// WebKitGTK's navigation decision names no frame, but only a top-frame load reports its start, right after
// its decision. So a navigation that fetches a document is judged at that start, as top-level, and stopped
// when refused, before the host is asked for anything it has not been asked already and whether or not it
// answers. A frame's document, which starts nothing of the view's, and the top frame's after a redirect are
// judged when the response arrives, which says whose document it is. Navigations that fetch nothing are
// judged at their decision, frame unknown. A refused load ends as cancelled, and the window keeps its page.
bool fetches_document(const char* uri) {
    static constexpr const char* fetched[] = {"http", "https", "data", "blob", "file"};
    // The peeked scheme comes back in lower case, so "HTTPS:" matches too. Text without a scheme
    // gives null and counts as not fetching; "mailto:" and "about:" are not in the list either.
    const char* scheme = g_uri_peek_scheme(uri);
    return scheme != nullptr && std::any_of(std::begin(fetched), std::end(fetched),
                                            [scheme](const char* s) { return g_str_equal(scheme, s); });
}

// The first, empty document of a frame and a frame's inline document carry nothing from anywhere.
bool inline_document(const char* uri) {
    return g_str_equal(uri, "about:blank") || g_str_equal(uri, "about:srcdoc");
}

// Puts one question to the host. A missing main_frame means that the engine did not say which
// frame is navigating. The handler must be set, which the callers test. It is called through a
// copy, as it may dispose of the window or replace handlers.
NavigationVerdict ask(NativeWindow& w, const char* uri, std::optional<bool> main_frame, bool redirect) {
    NavigationRequest request;
    request.label = w.label;
    request.url = uri;
    request.main_frame = main_frame;
    request.redirect = redirect;
    auto handler = w.spec.handlers.on_navigation;
    return handler(request);
}

// Answers both kinds of decision, one before a navigation and one when its response arrives. TRUE
// means the decision was made here, FALSE leaves it to the engine. For a top-frame load of A
// without redirects: the decision notes A, the start asks the host about A, and the response for A
// passes without a second question.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    NativeWindow* w = live(data);
    if (w == nullptr || !w->spec.handlers.on_navigation ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // new windows are decided in "create"
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (uri == nullptr || !fetches_document(uri)) {
            return FALSE;
        }
        const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response) != 0;
        // For the top frame, a response with the address judged at the start needs no new
        // question, and any response of a refused load is ignored. After a redirect the address
        // differs from the judged one, so the host is asked about the new one below.
        if (main_frame && (w->refused || w->judged_at_start == uri)) {
            if (!w->refused) {
                return FALSE;  // judged when its load started
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A frame's document, or the top frame's after a redirect.
        if (ask(*w, uri, main_frame, false) == NavigationVerdict::cancel) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;  // the engine's default: show what it can show, download the rest
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && fetches_document(uri)) {
        // Let through unasked and noted. If this is a top-frame load, its start follows and
        // judge_top_load takes the address up; if it is a frame's, the host is asked when the
        // response arrives.
        w->decided_uri = uri;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The engine needs these documents to set up frames, so they pass without a question to the
    // host.
    if (uri == nullptr || inline_document(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Nothing will be fetched, so neither a start nor a response gives a later chance to ask. This
    // covers links that hand over to another program, for example "mailto:".
    if (ask(*w, uri, std::nullopt, webkit_navigation_action_is_redirect(action) != 0) ==
        NavigationVerdict::cancel) {
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

// Called when a page opens a window. Returning null opens nothing; otherwise the engine loads the
// page into the returned view. That view must be related to the opener's, which is why the opener
// is passed to build_window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    NativeWindow* w = live(data);
    if (w == nullptr || !w->spec.handlers.on_new_window) {
        return nullptr;
    }
    NewWindowRequest request;
    request.label = w->label;
    request.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto handler = w->spec.handlers.on_new_window;
    // Read before the handler runs, because the handler may dispose of the opener's window.
    Shell* shell = w->shell;
    NewWindowAnswer answer = handler(request);
    if (!answer.create) {
        return nullptr;
    }
    auto built = shell->build_window(*answer.create, view);
    if (!built) {
        // The page sees only that no window came. The host, which had agreed to one, learns the
        // reason here.
        if (answer.on_failed) {
            answer.on_failed(built.error());
        }
        return nullptr;
    }
    return GTK_WIDGET((*built)->view);
}

// The engine calls this once a page-opened window may appear. build_window left it hidden, so this
// is where its `visible` and `center` settings take effect.
void on_ready_to_show(WebKitWebView*, gpointer data) {
    if (NativeWindow* w = live(data); w != nullptr && w->spec.visible) {
        if (w->spec.center) {
            gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
        }
        gtk_widget_show_all(w->window);
    }
}

// Reports with the view's current address, which during a load is the one being loaded and not yet
// committed_url. An absent address becomes an empty text.
void report_load(NativeWindow& w, PageLoad::Phase phase, LoadResult result) {
    if (!w.spec.handlers.on_page_load) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(w.view);
    auto handler = w.spec.handlers.on_page_load;
    handler(PageLoad{w.label, phase, uri != nullptr ? uri : "", std::move(result)});
}

// Judges the top-frame load that has just started, by the navigation it begins, and stops it when refused.
void judge_top_load(NativeWindow& w) {
    // Both marks describe one load, so they are cleared when the next one starts. A leftover
    // refusal would make the new load end as cancelled.
    w.refused = false;
    w.judged_at_start.reset();
    // Taken and cleared in one step, so that one decision serves one start.
    const std::optional<std::string> uri = std::exchange(w.decided_uri, std::nullopt);
    if (!w.spec.handlers.on_navigation || !uri) {
        return;  // judged when its response arrives
    }
    // Recorded before the question is put, for on_decide_policy to compare with the response's
    // address.
    w.judged_at_start = uri;
    if (ask(w, uri->c_str(), true, false) == NavigationVerdict::allow) {
        return;
    }
    w.refused = true;
    // Stopped from the loop's next turn, once the view has taken the start in.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            // High priority brings this turn ahead of the default-priority one in which dispose
            // frees the window, so the pointer is still valid here. The refusal is tested again
            // because a newer load may have started and cleared it, and that one must not be
            // stopped.
            if (NativeWindow* refused = live(data); refused != nullptr && refused->refused) {
                webkit_web_view_stop_loading(refused->view);
            }
            return G_SOURCE_REMOVE;
        },
        &w, nullptr);
}

// Follows one load from start to finish. Start opens the provisional phase and clears the last
// failure, commit records the new address, and finish reports the outcome. A failure arrives
// through on_load_failed before the finish and waits in `failure`.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    NativeWindow* w = live(data);
    if (w == nullptr) {
        return;
    }
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            w->provisional = true;
            w->failure.reset();
            // The host judges the load before it hears that the load has started, so a refused
            // load is also reported as started and later as finished and cancelled.
            judge_top_load(*w);
            report_load(*w, PageLoad::Phase::started, {});
            break;
        case WEBKIT_LOAD_COMMITTED: {
            w->provisional = false;
            const char* uri = webkit_web_view_get_uri(view);
            w->committed_url = uri != nullptr ? uri : "";
            break;
        }
        case WEBKIT_LOAD_FINISHED: {
            // The engine reports "finished" after a failed load too; it carries the failure then.
            w->provisional = false;
            // No recorded failure means success. The stored one is cleared after use, so that it
            // cannot colour a later load.
            LoadResult result = w->failure.value_or(LoadResult{true, false, 0, {}});
            w->failure.reset();
            report_load(*w, PageLoad::Phase::finished, std::move(result));
            break;
        }
        case WEBKIT_LOAD_REDIRECTED:
            break;
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    if (NativeWindow* w = live(data); w != nullptr && error != nullptr) {
        w->failure = failure_of(error);
        // Stopping a refused load may surface as some other error. The refusal still makes it a
        // cancelled load, which the host can tell from a network fault.
        w->failure->cancelled = w->failure->cancelled || w->refused;
    }
    // The engine's own error page would be a load of its own, reported as a success that hides the
    // failure from the owner and ends its retries; the window keeps what it showed instead.
    return TRUE;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    NativeWindow* w = live(data);
    // During the provisional phase the view already names the address being loaded, which may yet
    // fail or be refused. Taking it over then would credit the old page's messages to the new
    // address.
    if (w != nullptr && !w->provisional) {  // same-document navigation: history.pushState and fragments
        const char* uri = webkit_web_view_get_uri(view);
        w->committed_url = uri != nullptr ? uri : "";
    }
}

// Receives what a page posts to the message channel. A string may carry the proof that
// read_page_message looks for; any other value is turned into JSON text and delivered as unproven.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    NativeWindow* w = live(data);
    if (w == nullptr || !w->spec.handlers.on_message) {
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string raw;
    bool may_be_proven = false;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        raw = text != nullptr ? text : "";
        g_free(text);
        may_be_proven = true;
    } else {
        gchar* json = jsc_value_to_json(value, 0);
        raw = json != nullptr ? json : "";
        g_free(json);
    }
    ScriptMessage message;
    if (may_be_proven) {
        const auto committed = Url::parse(w->committed_url);
        // The origin of the committed document, against which the message is read. An address that
        // cannot be parsed counts as "null", the text that browsers use for an opaque origin.
        const std::string origin = committed ? committed->origin().serialize() : "null";
        const PageMessage page = read_page_message(raw, w->secret, origin);
        message.sender = sender_of(*w, page.proven);
        message.text = std::string(page.text);
    } else {
        message.sender = sender_of(*w, false);
        message.text = std::move(raw);
    }
    auto handler = w->spec.handlers.on_message;
    handler(message);
}

// Translates the engine's request into the host's kinds. One media request can ask for camera and
// microphone together; it then lists both and gets a single verdict for the pair.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    NativeWindow* w = live(data);
    PermissionRequest asked;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media)) {
            asked.kinds.push_back(PermissionKind::camera);
        }
        if (webkit_user_media_permission_is_for_audio_device(media)) {
            asked.kinds.push_back(PermissionKind::microphone);
        }
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        asked.kinds.push_back(PermissionKind::geolocation);
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        asked.kinds.push_back(PermissionKind::notifications);
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        asked.kinds.push_back(PermissionKind::clipboard_read);
    } else {
        asked.kinds.push_back(PermissionKind::other);
    }
    // A window on its way out is refused outright. Without a handler, below, the engine's default
    // applies instead.
    if (w == nullptr) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    if (!w->spec.handlers.on_permission) {
        return FALSE;  // the engine's own answer
    }
    asked.label = w->label;
    asked.url = w->committed_url;  // the engine does not name the requesting frame
    auto handler = w->spec.handlers.on_permission;
    if (handler(asked) == PermissionVerdict::allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// The page asked to close itself. Its own handler can veto with false; otherwise the request takes
// the normal route, where the close-request handler is asked as well.
void on_page_close(WebKitWebView*, gpointer data) {
    NativeWindow* w = live(data);
    if (w == nullptr) {
        return;
    }
    if (w->spec.handlers.on_page_close) {
        auto handler = w->spec.handlers.on_page_close;
        if (!handler(w->label)) {
            return;
        }
    }
    w->shell->request_close(*w);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    if (NativeWindow* w = live(data)) {
        w->shell->request_close(*w);
    }
    return TRUE;  // the shell destroys windows itself, after the close-request handler
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    NativeWindow* w = live(data);
    if (w == nullptr) {
        return FALSE;
    }
    // GTK sends this event for moves and resizes alike, so the kind is found by comparison with
    // the last geometry. Going from 800 by 600 at (10, 10) to 900 by 600 at the same place reports
    // a resize only. The stored geometry starts as zeros.
    const GdkRectangle now{event->x, event->y, event->width, event->height};
    const bool moved = now.x != w->last_geometry.x || now.y != w->last_geometry.y;
    const bool resized = now.width != w->last_geometry.width || now.height != w->last_geometry.height;
    w->last_geometry = now;
    // Copied before the first event goes out, since its handler may dispose of the window. The
    // window is not read again below.
    const std::string label = w->label;
    Shell* shell = w->shell;
    if (moved) {
        shell->emit(label, WindowEvent::Kind::moved);
    }
    if (resized) {
        shell->emit(label, WindowEvent::Kind::resized);
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    NativeWindow* w = live(data);
    // Minimising, maximising and the way back from either are reported as a resize. Other state
    // changes, such as focus, are left out here.
    if (w != nullptr &&
        (event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) != 0) {
        w->shell->emit(w->label, WindowEvent::Kind::resized);
    }
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (NativeWindow* w = live(data)) {
        w->shell->emit(w->label, WindowEvent::Kind::focused);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (NativeWindow* w = live(data)) {
        w->shell->emit(w->label, WindowEvent::Kind::unfocused);
    }
    return FALSE;
}

// Applies the window-manager functions as soon as a native window exists, with the rules of
// apply_functions. It runs inside build_window's show or realize, after the spec has been stored.
void on_realize(GtkWidget*, gpointer data) {
    if (auto* w = static_cast<NativeWindow*>(data)) {
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        if (gdk != nullptr) {
            int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
            functions |= w->spec.resizable ? GDK_FUNC_RESIZE : 0;
            functions |= w->spec.minimizable ? GDK_FUNC_MINIMIZE : 0;
            functions |= (w->spec.maximizable && w->spec.resizable) ? GDK_FUNC_MAXIMIZE : 0;
            gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
        }
    }
}

}  // namespace

// Connects each handler with the address of the NativeWindow as its data. The handlers sit on
// three objects, and dispose must take them off all three: the view by the recorded ids, the
// content manager and the window by that data pointer.
void Shell::connect_view(NativeWindow& w) {
    auto on = [&w](gpointer object, const char* signal, GCallback callback) {
        return g_signal_connect(object, signal, callback, &w);
    };
    w.view_signals = {
        on(w.view, "decide-policy", G_CALLBACK(on_decide_policy)),
        on(w.view, "create", G_CALLBACK(on_create)),
        on(w.view, "ready-to-show", G_CALLBACK(on_ready_to_show)),
        on(w.view, "load-changed", G_CALLBACK(on_load_changed)),
        on(w.view, "load-failed", G_CALLBACK(on_load_failed)),
        on(w.view, "notify::uri", G_CALLBACK(on_uri_changed)),
        on(w.view, "permission-request", G_CALLBACK(on_permission)),
        on(w.view, "close", G_CALLBACK(on_page_close)),
    };
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    // The part after "::" limits the signal to messages of this one handler name.
    const std::string signal = std::string("script-message-received::") + message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
    g_signal_connect(w.window, "realize", G_CALLBACK(on_realize), &w);
}

Result<void> Shell::evaluate_script(const std::string& label, const std::string& script,
                                    std::function<void(Result<std::string>)> on_result) {
    // with_window returns only once the work has run or been dropped, so the script is not copied: it may
    // carry a whole file.
    return with_window(label, [&script, on_result = std::move(on_result)](NativeWindow& w) {
        // Lives on the heap until the engine's callback, which wraps it in a unique_ptr again.
        // Null stands for a caller who wants no answer.
        auto* callback = on_result ? new std::function<void(Result<std::string>)>(on_result) : nullptr;
        webkit_web_view_evaluate_javascript(
            w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(Result<std::string>)>> done(
                    static_cast<std::function<void(Result<std::string>)>*>(data));
                GError* error = nullptr;
                // Called even when nobody wants the answer, because it hands over the value or the
                // error, either of which has to be released.
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!done) {
                    g_clear_error(&error);
                    if (value != nullptr) {
                        g_object_unref(value);
                    }
                    return;
                }
                if (value == nullptr) {
                    (*done)(fail(take_error(error)));
                    return;
                }
                // Strings come back quoted, so a script that yields a is reported as "a" with its
                // quotation marks. JSON has no undefined, so that becomes the text null, as does a
                // value that cannot be expressed.
                gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                std::string text = json != nullptr ? json : "null";
                g_free(json);
                g_object_unref(value);
                (*done)(std::move(text));
            },
            callback);
    });
}

// --- uploads ---------------------------------------------------------------------------------------------

namespace {

// One upload in flight: the engine's request, held until the caller's reply or its drop.
struct Upload {
    Shell* shell = nullptr;
    Ref<WebKitURISchemeRequest> request;
    std::string origin;  // echoed for the page's CORS check
    // Atomic because a reply may come from another thread. The first answer wins.
    std::atomic<bool> answered{false};
    UploadRequest delivered;

    // Takes the first answer and ignores later ones. The response is built and handed to the
    // engine on the loop thread through post().
    void finish(UploadReply reply) {
        if (answered.exchange(true)) {
            return;
        }
        // A reference of its own, because the Upload may be gone before the posted work runs. It
        // is a raw pointer since std::function needs copyable captures and Ref can only be moved.
        // It is released once: at the end of `done`, or below when post() refuses the work.
        auto* raw_request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request.get()));
        auto done = [raw_request, reply = std::move(reply), origin = origin] {
            GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
            webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            // Names the origin that the page sent, or "*" when it sent none. Without this header
            // the engine would withhold the reply from the page's script.
            soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                        origin.empty() ? "*" : origin.c_str());
            soup_message_headers_append(headers, "Cache-Control", "no-store");
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(raw_request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(raw_request);
        };
        if (!shell->post(done)) {
            g_object_unref(raw_request);
        }
    }
    // A no-op once an answer has been given. The members still exist while this body runs, so the
    // request can be used.
    ~Upload() { finish(UploadReply{500, "text/plain", "the upload was not answered"}); }
};

// A growth function for the body buffer that refuses to pass the upload limit.
gpointer capped_realloc(gpointer data, gsize size) {
    // Null makes the stream's write fail instead of growing the buffer past 536,870,912 bytes. The
    // splice then ends with a negative size, which handle_upload answers with 413.
    return size > upload_limit ? nullptr : g_realloc(data, size);
}

}  // namespace

// Handles one request to the private scheme: finds the window, collects the headers, reads the
// body in the background and gives the whole to the window's on_upload. Each path ends in one
// answer through Upload::finish.
void Shell::handle_upload(WebKitURISchemeRequest* request) {
    auto upload = std::make_shared<Upload>();
    upload->shell = this;
    upload->request =
        Ref<WebKitURISchemeRequest>(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)));
    // The window comes from the view that made the request, not from anything the page states.
    NativeWindow* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (w == nullptr || g_strcmp0(method, "POST") != 0 || !w->spec.handlers.on_upload) {
        upload->finish(UploadReply{404, "text/plain", "no upload here"});
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    bool proven = false;
    if (headers != nullptr) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value)) {
            std::string key(name);
            // Header names are case-insensitive, so they are stored in lower case and compared
            // that way. The cast to unsigned char in the lambda matters, as tolower is undefined
            // for negative values.
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            // The secret is checked here and left out of the delivered headers, so the host's
            // handler does not see it.
            if (key == secret_header) {
                proven = secret_matches(value, w->secret);
                continue;
            }
            if (key == "origin") {
                upload->origin = value;
            }
            // A header that occurs twice keeps its last value.
            upload->delivered.headers[key] = value;
        }
    }
    upload->delivered.sender = sender_of(*w, proven);
    upload->delivered.sender.source_url = {};
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // Without a body there is nothing to wait for, and the handler gets an empty one straight
    // away. Its callback shares the upload, so that dropping the callback unanswered still leads
    // to the destructor's reply.
    if (body == nullptr) {
        auto handler = w->spec.handlers.on_upload;
        handler(std::move(upload->delivered),
                [upload](UploadReply reply) { upload->finish(std::move(reply)); });
        return;
    }
    // The body is read without blocking the loop, into a buffer that cannot outgrow the limit.
    GOutputStream* sink = g_memory_output_stream_new(nullptr, 0, capped_realloc, g_free);
    // Keeps the upload alive while the body is read, together with the label needed to recognise
    // the window afterwards.
    struct Reading {
        std::shared_ptr<Upload> upload;
        std::string label;
    };
    g_output_stream_splice_async(
        sink, body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                              G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
            GOutputStream* filled = G_OUTPUT_STREAM(source);
            GError* error = nullptr;
            const gssize size = g_output_stream_splice_finish(filled, result, &error);
            auto& pending = reading->upload;
            // Covers a broken source as well as a body that hit the limit, which is why one text
            // names both.
            if (size < 0) {
                g_clear_error(&error);
                pending->finish(
                    UploadReply{413, "text/plain", "the upload could not be read or is too large"});
                g_object_unref(filled);
                return;
            }
            auto* memory = G_MEMORY_OUTPUT_STREAM(filled);
            const auto* data_begin =
                static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(memory));
            const gsize length = g_memory_output_stream_get_data_size(memory);
            // Copied into the request before the stream, which owns the buffer, is released.
            pending->delivered.body.assign(data_begin, data_begin + length);
            g_object_unref(filled);
            // Looked up afresh, as the window may have been disposed during the read. The pointer
            // from the start of handle_upload must not be reused here.
            NativeWindow* target = pending->shell->window_of_view(
                webkit_uri_scheme_request_get_web_view(pending->request.get()));
            if (target == nullptr || target->label != reading->label || !target->spec.handlers.on_upload) {
                pending->finish(UploadReply{404, "text/plain", "the window has gone"});
                return;
            }
            auto handler = target->spec.handlers.on_upload;
            handler(std::move(pending->delivered),
                    [pending](UploadReply reply) { pending->finish(std::move(reply)); });
        },
        new Reading{upload, w->label});
}

// --- desktop services ----------------------------------------------------------------------------------

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is GTK 3's only tray icon without further libraries

Result<void> Shell::create_tray(TraySpec spec) {
    // Builds the tray in a local object and stores it at the very end, so an early return destroys
    // the partial one and a later attempt can succeed. A single tray is allowed.
    return call<void>([this, spec = std::move(spec)]() mutable -> Result<void> {
        if (tray_) {
            return fail("a tray icon exists already");
        }
        auto tray = std::make_unique<Tray>();
        tray->spec = std::move(spec);
        tray->icon = gtk_status_icon_new();
        if (tray->icon == nullptr) {
            return fail("the tray icon could not be made");
        }
        // The icon is optional, but a malformed one is an error here, unlike the default window
        // icon.
        if (tray->spec.icon) {
            GdkPixbuf* pixbuf = pixbuf_of(*tray->spec.icon);
            if (pixbuf == nullptr) {
                return fail("the tray image is malformed");
            }
            gtk_status_icon_set_from_pixbuf(tray->icon, pixbuf);
            g_object_unref(pixbuf);
        }
        gtk_status_icon_set_tooltip_text(tray->icon, tray->spec.tooltip.c_str());
        gtk_status_icon_set_title(tray->icon, tray->spec.tooltip.c_str());
        tray->menu = gtk_menu_new();
        g_object_ref_sink(tray->menu);
        for (const auto& item : tray->spec.menu) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(entry, item.enabled);
            // The entry owns a copy of the id and frees it when it is destroyed, so the callback
            // needs no index into the menu list.
            g_object_set_data_full(G_OBJECT(entry), "zorvi-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                                 auto* owner = static_cast<Tray*>(data);
                                 const auto* id = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(chosen), "zorvi-id"));
                                 if (owner->spec.on_menu && id != nullptr) {
                                     // Called through a copy, so the handler may drop the tray,
                                     // and with it the stored function, while it runs.
                                     auto handler = owner->spec.on_menu;
                                     handler(id);
                                 }
                             }),
                             tray.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), entry);
        }
        gtk_widget_show_all(tray->menu);
        // Serves presses and releases alike. Releasing the right button reports right, click and
        // released, then opens the menu. The second press of a double click arrives as its own
        // event type and is reported as double_click and pressed.
        auto button_event = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
            auto* owner = static_cast<Tray*>(data);
            TrayEvent e;
            e.button = event->button == 3   ? TrayEvent::Button::right
                       : event->button == 2 ? TrayEvent::Button::middle
                                            : TrayEvent::Button::left;
            e.kind =
                event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::double_click : TrayEvent::Kind::click;
            e.state = event->type == GDK_BUTTON_RELEASE ? TrayEvent::ButtonState::released
                                                        : TrayEvent::ButtonState::pressed;
            if (owner->spec.on_event) {
                auto handler = owner->spec.on_event;
                handler(e);
            }
            // Opens on the release so that the press does not open it a second time. The left
            // button does so only when the spec asks for it, and an empty menu is not shown.
            const bool open_menu =
                event->type == GDK_BUTTON_RELEASE &&
                (event->button == 3 || (event->button == 1 && owner->spec.menu_on_left_click));
            if (open_menu && !owner->spec.menu.empty()) {
                gtk_menu_popup_at_pointer(GTK_MENU(owner->menu), reinterpret_cast<GdkEvent*>(event));
            }
            return TRUE;
        };
        g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(button_event), tray.get());
        g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(button_event), tray.get());
        gtk_status_icon_set_visible(tray->icon, TRUE);
        // Moving the unique_ptr leaves the Tray at its address, which the connected callbacks
        // hold.
        tray_ = std::move(tray);
        return {};
    });
}

G_GNUC_END_IGNORE_DEPRECATIONS

namespace {

GtkMessageType message_type(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::information:
            return GTK_MESSAGE_INFO;
        case DialogIcon::warning:
            return GTK_MESSAGE_WARNING;
        case DialogIcon::error:
            return GTK_MESSAGE_ERROR;
        case DialogIcon::none:
            break;
    }
    // Reached for `none`, which shows a dialog without an icon.
    return GTK_MESSAGE_OTHER;
}

}  // namespace

// Shows the dialog on the loop thread and blocks the calling thread until it is answered. The
// result is the index of the chosen button. A dismissed dialog, a call from the loop thread and an
// ended loop give spec.cancel_result instead.
std::size_t Shell::show_task_dialog(const TaskDialogSpec& spec, const std::optional<std::string>& owner) {
    if (on_loop_thread()) {
        return spec.cancel_result;  // a modal wait here would stop every window
    }
    auto answer = std::make_shared<std::promise<std::size_t>>();
    auto future = answer->get_future();
    const bool posted = post([this, spec, owner, answer] {
        GtkWidget* dialog =
            gtk_message_dialog_new(owner_window(owner), GTK_DIALOG_MODAL, message_type(spec.icon),
                                   GTK_BUTTONS_NONE, "%s", spec.heading.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
        if (spec.text) {
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.text->c_str());
        }
        // The button's index serves as its response id, which is what the "response" handler
        // relies on.
        for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), static_cast<gint>(i));
        }
        // An index past the last button means that no button is the default.
        if (spec.default_button < spec.buttons.size()) {
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(spec.default_button));
        }
        struct Pending {
            Shell* shell;
            std::shared_ptr<std::promise<std::size_t>> answer;
            std::size_t buttons;
            std::size_t cancel;
            bool done = false;
            // A promise may be set once and throws on a second attempt. Both the "response" and
            // the "destroy" handler settle, so the flag lets the first one count.
            void settle(std::size_t value) {
                if (!done) {
                    done = true;
                    answer->set_value(value);
                }
            }
        };
        auto* pending = new Pending{this, answer, spec.buttons.size(), spec.cancel_result};
        open_dialogs_.insert(dialog);
        g_signal_connect(
            dialog, "response", G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                // GTK's own responses are negative, such as the one for the closed title bar, and
                // count as a cancel. With three buttons, response 1 returns 1 and -4 returns the
                // cancel result.
                const bool button = response >= 0 && static_cast<std::size_t>(response) < p->buttons;
                p->settle(button ? static_cast<std::size_t>(response) : p->cancel);
                gtk_widget_destroy(GTK_WIDGET(answered));
            }),
            pending);
        // The one place that frees Pending. It runs after an answer, since the response handler
        // destroys the dialog, and also when run() destroys open dialogs at the end; in the second
        // case the settle here releases the waiting thread.
        g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                             std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                             p->shell->open_dialogs_.erase(gone);
                             p->settle(p->cancel);
                         }),
                         pending);
        gtk_widget_show_all(dialog);
    });
    if (!posted) {
        return spec.cancel_result;
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return spec.cancel_result;
    }
}

// Blocks the caller like show_task_dialog, but reports a call from the loop thread as an error. A
// user who cancels gives a success with no path, so callers must test both the result and the
// optional.
Result<std::optional<std::filesystem::path>> Shell::pick_folder(const std::optional<std::string>& owner) {
    using Answer = Result<std::optional<std::filesystem::path>>;
    if (on_loop_thread()) {
        return fail("the folder picker cannot wait on the event-loop thread");
    }
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    const bool posted = post([this, owner, answer] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            "Select Folder", owner_window(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        struct Pending {
            Shell* shell;
            std::shared_ptr<std::promise<Answer>> answer;
            bool done = false;
            void settle(Answer value) {
                if (!done) {
                    done = true;
                    answer->set_value(std::move(value));
                }
            }
        };
        auto* pending = new Pending{this, answer};
        open_dialogs_.insert(dialog);
        g_signal_connect(dialog, "response",
                         G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer data) {
                             auto* p = static_cast<Pending*>(data);
                             std::optional<std::filesystem::path> chosen;
                             // Any other response leaves `chosen` empty. GTK allocates the name,
                             // so it is freed after the path has copied it, and a null name also
                             // counts as nothing chosen.
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(answered));
                                 if (name != nullptr) {
                                     chosen = std::filesystem::path(name);
                                     g_free(name);
                                 }
                             }
                             // Settled before the destroy, whose handler settles with an empty
                             // answer and deletes `p`.
                             p->settle(chosen);
                             gtk_widget_destroy(GTK_WIDGET(answered));
                         }),
                         pending);
        g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                             std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                             p->shell->open_dialogs_.erase(gone);
                             p->settle(std::optional<std::filesystem::path>{});
                         }),
                         pending);
        gtk_widget_show_all(dialog);
    });
    if (!posted) {
        return fail(loop_ended);
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail(loop_ended);
    }
}

// Runs on the calling thread, without call(): the notifier has its own lock, and waiting for the
// service must not hold up the loop.
Result<void> Shell::show_notification(Notification notification) {
    return notifications_->show(std::move(notification));
}

// Returns once the opener has been started or has failed to start. on_done is posted, so it runs
// on the loop thread and not inside this call; it may be empty.
void Shell::open_external(const std::string& url, std::function<void(Result<void>)> on_done) {
    // The opener runs without a shell, with the URL as one argument; its exit status is the verdict.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so that value goes to
    // strerror below. The child gets its own copy of argv, and `url` need not outlive the call.
    const int spawned = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        if (on_done) {
            post([on_done, spawned] {
                on_done(fail(std::string("xdg-open could not start: ") + std::strerror(spawned)));
            });
        }
        return;
    }
    // Waiting blocks until the opener exits, hence a thread of its own. It waits even without
    // on_done, because a child that nobody waits for stays behind as a zombie.
    std::thread([this, pid, on_done = std::move(on_done)] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended; EINTR means try again.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!on_done) {
            return;
        }
        Result<void> result;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            result =
                fail("xdg-open could not open the link (status " + std::to_string(WEXITSTATUS(status)) + ")");
        }
        post([on_done, result] { on_done(result); });
    }).detach();
}

Result<InstanceRole> Shell::claim_single_instance(const InstanceSpec& spec, const SecondStart& own,
                                                  std::function<void(SecondStart)> on_second_start) {
    // The handler is handed to the loop before the claim is made, so that a second start arriving
    // right after the claim finds it in place.
    on_loop([this, on_second_start = std::move(on_second_start)]() mutable {
        on_second_start_ = std::move(on_second_start);
    });
    return instance_.claim(spec, own);
}

}  // namespace gtk

// Call this on the thread that will run the loop: the shell's constructor takes the current thread
// for it. GTK must be initialised first, as the constructor already makes toolkit calls. Without a
// display it returns an error, whereas plain gtk_init would end the process.
Result<std::unique_ptr<WindowShell>> make_window_shell(const ShellOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("no display: the desktop cannot be reached");
    }
    return std::unique_ptr<WindowShell>(std::make_unique<gtk::Shell>(options));
}

}  // namespace zorvi::window_shell

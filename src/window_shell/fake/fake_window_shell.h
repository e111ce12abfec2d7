// A window shell without a desktop, for unit tests of code that drives windows. It records what it is
// asked to do and lets the test play the page, the user and the desktop: deliver page messages, start and
// finish loads, ask for new windows and permissions, click the tray, answer dialogs. Time is a manual
// clock: posted work and timers run only inside run_posted() and advance(), on the calling thread.
//
// Threads: any thread may call the WindowShell operations (they take an internal lock and never wait for
// the test); the test thread, which counts as the loop thread, calls the driving functions below. Callbacks
// run on the test thread, never under the internal lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_shell/window_shell.h"

namespace zorvi::window_shell {

class FakeWindowShell final : public WindowShell {
  public:
    // What the fake holds for one live window.
    struct Window {
        WindowSpec spec;  // as created; `spec.handlers` are the handlers in use
        std::string title;
        bool ready = false;  // the webview takes requests
        bool visible = false;
        bool minimised = false;
        bool maximised = false;
        bool focused = false;
        bool always_on_top = false;
        bool skip_taskbar = false;
        bool minimizable = true;
        bool devtools_enabled = false;
        int devtools_opened = 0;  // how often the developer tools window was opened
        bool memory_low = false;
        bool centered = false;
        int drags = 0;
        Point position;  // logical outer position
        Size size;       // logical inner size
        std::optional<Size> min_size;
        std::string url;                       // committed URL
        std::vector<std::string> scripts;      // evaluated, in order
        std::vector<std::string> navigations;  // navigate() requests, in order
        std::optional<std::filesystem::path> overlay;
    };

    struct OpenedLink {
        std::string url;
    };

    FakeWindowShell();
    ~FakeWindowShell() override;

    // --- time and posted work ---
    [[nodiscard]] std::chrono::milliseconds now() const;
    // Runs posted work (and work that work posts) until none is left; no time passes.
    void run_posted();
    // Moves the clock forward, running posted work and each timer at its due time, in order.
    void advance(std::chrono::milliseconds by);
    [[nodiscard]] std::size_t pending_timers() const;
    [[nodiscard]] std::optional<int> quit_code() const;

    // --- inspection ---
    // A copy of the window's record; empty when no such window lives.
    [[nodiscard]] std::optional<Window> window(const std::string& label) const;
    [[nodiscard]] std::vector<std::string> destroyed() const;  // labels, in order of destruction
    [[nodiscard]] std::vector<TaskDialogSpec> dialogs() const;
    [[nodiscard]] std::vector<Notification> notifications() const;
    [[nodiscard]] std::vector<std::string> opened_links() const;
    [[nodiscard]] std::optional<TraySpec> tray() const;
    [[nodiscard]] bool single_instance_held() const;

    // --- the desktop's answers ---
    void set_monitors(std::vector<Monitor> monitors);
    void set_cursor(Point physical);
    void set_scale_factor(const std::string& label, double scale);  // 1.0 unless set
    void set_window_titles(std::vector<std::string> titles);
    void queue_dialog_answer(std::size_t index);  // answers the next dialog; without one: cancel_result
    void set_folder_answer(Result<std::optional<std::filesystem::path>> answer);
    void set_notification_result(Result<void> result);
    void set_open_external_result(Result<void> result);
    void set_drag_result(Result<void> result);
    // Webviews become ready at once unless turned off; then make_ready() decides when.
    void set_auto_ready(bool on);
    void make_ready(const std::string& label);
    // Another process holds the guard: claim_single_instance hands over.
    void set_other_instance_running(bool running);
    [[nodiscard]] std::vector<SecondStart> handed_over() const;

    // --- the page and the user (test thread) ---
    // Asks the navigation check; when allowed, reports the load started, commits `url`, and returns allow.
    NavigationVerdict start_navigation(const std::string& label, const std::string& url,
                                       std::optional<bool> main_frame = true, std::uint64_t frame = 0);
    void finish_load(const std::string& label, LoadResult result);
    // The page posts `text`; `proven` says whether it carried the view's secret.
    void page_message(const std::string& label, const std::string& text, bool proven = true,
                      std::optional<bool> main_frame = std::nullopt);
    NewWindowAnswer request_new_window(const NewWindowRequest& request);
    PermissionVerdict request_permission(const PermissionRequest& request);
    // Runs the upload handler; returns the reply once it has been given (run_posted() runs first).
    std::optional<UploadReply> upload(const std::string& label, std::map<std::string, std::string> headers,
                                      std::vector<std::uint8_t> body, bool proven = true);
    // The user closes the window; true when it went (no close-request handler kept it).
    bool user_close(const std::string& label);
    void window_event(const std::string& label, WindowEvent::Kind kind);
    void tray_menu(const std::string& item_id);
    void tray_event(const TrayEvent& event);
    void activate_notification(std::size_t index);
    void second_start(SecondStart start);

    // --- WindowShell ---
    int run() override;
    void quit(int exit_code) override;
    bool post(std::function<void()> work) override;
    TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel_timer(TimerId id) override;
    [[nodiscard]] bool on_loop_thread() const override;

    void set_window_event_handler(std::function<void(const WindowEvent&)> handler) override;
    void set_close_request_handler(std::function<bool(const std::string&)> handler) override;

    Result<void> create_window(WindowSpec spec) override;
    [[nodiscard]] std::vector<std::string> window_labels() const override;
    [[nodiscard]] bool has_window(const std::string& label) const override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    Result<void> maximise(const std::string& label) override;
    Result<void> minimise(const std::string& label) override;
    Result<void> restore(const std::string& label) override;
    Result<void> center(const std::string& label) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<void> set_position(const std::string& label, Point logical_outer_position) override;
    Result<void> set_size(const std::string& label, Size logical_inner_size) override;
    Result<void> set_min_size(const std::string& label, std::optional<Size> logical_inner_size) override;
    Result<void> set_always_on_top(const std::string& label, bool on) override;
    Result<void> set_skip_taskbar(const std::string& label, bool on) override;
    Result<void> set_minimizable(const std::string& label, bool on) override;
    Result<void> begin_drag(const std::string& label) override;
    [[nodiscard]] Result<double> scale_factor(const std::string& label) const override;
    [[nodiscard]] Result<Point> outer_position(const std::string& label) const override;
    [[nodiscard]] Result<Size> outer_size(const std::string& label) const override;
    [[nodiscard]] Result<Size> inner_size(const std::string& label) const override;
    [[nodiscard]] Result<bool> is_visible(const std::string& label) const override;
    [[nodiscard]] Result<bool> is_minimised(const std::string& label) const override;
    [[nodiscard]] Result<bool> is_maximised(const std::string& label) const override;
    [[nodiscard]] Result<bool> is_focused(const std::string& label) const override;
    [[nodiscard]] Result<std::vector<Monitor>> monitors() const override;
    [[nodiscard]] Result<Monitor> primary_monitor() const override;
    [[nodiscard]] Result<Point> cursor_position() const override;
    [[nodiscard]] Result<std::vector<std::string>> window_titles() const override;
    [[nodiscard]] Result<std::string> url(const std::string& label) const override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> evaluate_script(const std::string& label, const std::string& script,
                                 std::function<void(Result<std::string>)> on_result = {}) override;
    Result<void> set_devtools(const std::string& label, bool enabled, bool open) override;
    Result<void> set_memory_target(const std::string& label, bool low) override;
    Result<void> create_tray(TraySpec spec) override;
    std::size_t show_task_dialog(const TaskDialogSpec& spec,
                                 const std::optional<std::string>& owner) override;
    Result<std::optional<std::filesystem::path>> pick_folder(
        const std::optional<std::string>& owner) override;
    Result<void> show_notification(Notification notification) override;
    Result<void> set_overlay_icon(const std::string& label,
                                  const std::optional<std::filesystem::path>& icon) override;
    void open_external(const std::string& url, std::function<void(Result<void>)> on_done = {}) override;
    Result<InstanceRole> claim_single_instance(const InstanceSpec& spec, const SecondStart& own,
                                               std::function<void(SecondStart)> on_second_start) override;
    void release_single_instance() override;
    [[nodiscard]] bool single_instance_held(const InstanceSpec& spec) const override;

  private:
    struct Timer {
        std::chrono::milliseconds due;
        std::uint64_t order;
        std::function<void()> work;
    };
    struct Live {
        Window record;
        double scale = 1.0;
        std::vector<std::function<void()>> queued;  // webview requests made before it was ready
    };

    Live* find(const std::string& label);
    const Live* find(const std::string& label) const;
    // Runs `request` now when the webview is ready, else queues it. Call with the lock held.
    void webview_request(Live& live, std::function<void()> request);
    // Edits or reads a live window's record under the lock; both fail for an unknown label.
    Result<void> change(const std::string& label, const std::function<void(Window&)>& edit);
    template <class T>
    Result<T> read(const std::string& label, const std::function<T(const Window&, double)>& get) const;
    WebviewHandlers handlers_of(const std::string& label) const;
    void emit(const std::string& label, WindowEvent::Kind kind);
    void remove_window(const std::string& label);
    bool run_one_posted();

    mutable std::mutex mutex_;
    std::thread::id loop_thread_;
    std::chrono::milliseconds now_{0};
    std::deque<std::function<void()>> posted_;
    std::map<TimerId, Timer> timers_;
    TimerId next_timer_ = 1;
    std::uint64_t timer_order_ = 0;
    std::optional<int> quit_code_;
    bool auto_ready_ = true;

    std::map<std::string, Live> windows_;
    std::vector<std::string> destroyed_;
    std::function<void(const WindowEvent&)> window_event_handler_;
    std::function<bool(const std::string&)> close_request_handler_;

    std::vector<Monitor> monitors_;
    Point cursor_;
    std::vector<std::string> window_titles_;
    std::deque<std::size_t> dialog_answers_;
    std::vector<TaskDialogSpec> dialogs_;
    Result<std::optional<std::filesystem::path>> folder_answer_ = std::optional<std::filesystem::path>{};
    Result<void> notification_result_;
    std::vector<Notification> notifications_;
    Result<void> open_external_result_;
    std::vector<std::string> opened_links_;
    Result<void> drag_result_;
    std::optional<TraySpec> tray_;

    bool other_instance_ = false;
    bool instance_held_ = false;
    std::vector<SecondStart> handed_over_;
    std::function<void(SecondStart)> on_second_start_;
};

}  // namespace zorvi::window_shell

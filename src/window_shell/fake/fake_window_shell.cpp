#include "window_shell/fake/fake_window_shell.h"

#include <algorithm>
#include <utility>

namespace zorvi::window_shell {

namespace {

using Lock = std::unique_lock<std::mutex>;

std::string no_window(const std::string& label) {
    return "no window is labelled '" + label + "'";
}

}  // namespace

FakeWindowShell::FakeWindowShell() : loop_thread_(std::this_thread::get_id()) {
    monitors_.push_back(Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true});
}

FakeWindowShell::~FakeWindowShell() = default;

// --- time and posted work ------------------------------------------------------------------------------

std::chrono::milliseconds FakeWindowShell::now() const {
    Lock lock(mutex_);
    return now_;
}

bool FakeWindowShell::run_one_posted() {
    Lock lock(mutex_);
    if (posted_.empty()) {
        return false;
    }
    auto work = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    work();
    return true;
}

void FakeWindowShell::run_posted() {
    while (run_one_posted()) {
    }
}

void FakeWindowShell::advance(std::chrono::milliseconds by) {
    const auto end = now() + by;
    for (;;) {
        run_posted();
        Lock lock(mutex_);
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return std::pair(a.second.due, a.second.order) < std::pair(b.second.due, b.second.order);
        });
        if (next == timers_.end() || next->second.due > end) {
            now_ = end;
            return;
        }
        now_ = std::max(now_, next->second.due);
        auto work = std::move(next->second.work);
        timers_.erase(next);
        lock.unlock();
        work();
    }
}

std::size_t FakeWindowShell::pending_timers() const {
    Lock lock(mutex_);
    return timers_.size();
}

std::optional<int> FakeWindowShell::quit_code() const {
    Lock lock(mutex_);
    return quit_code_;
}

int FakeWindowShell::run() {
    run_posted();
    Lock lock(mutex_);
    return quit_code_.value_or(0);
}

void FakeWindowShell::quit(int exit_code) {
    Lock lock(mutex_);
    if (!quit_code_) {
        quit_code_ = exit_code;
    }
}

bool FakeWindowShell::post(std::function<void()> work) {
    Lock lock(mutex_);
    if (quit_code_) {
        return false;
    }
    posted_.push_back(std::move(work));
    return true;
}

TimerId FakeWindowShell::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    Lock lock(mutex_);
    if (quit_code_) {
        return 0;
    }
    const TimerId id = next_timer_++;
    timers_.emplace(
        id, Timer{now_ + std::max(delay, std::chrono::milliseconds(0)), timer_order_++, std::move(work)});
    return id;
}

void FakeWindowShell::cancel_timer(TimerId id) {
    Lock lock(mutex_);
    timers_.erase(id);
}

bool FakeWindowShell::on_loop_thread() const {
    return std::this_thread::get_id() == loop_thread_;
}

// --- inspection and the desktop's answers ----------------------------------------------------------------

std::optional<FakeWindowShell::Window> FakeWindowShell::window(const std::string& label) const {
    Lock lock(mutex_);
    const Live* live = find(label);
    if (live == nullptr) {
        return std::nullopt;
    }
    return live->record;
}

std::vector<std::string> FakeWindowShell::destroyed() const {
    Lock lock(mutex_);
    return destroyed_;
}

std::vector<TaskDialogSpec> FakeWindowShell::dialogs() const {
    Lock lock(mutex_);
    return dialogs_;
}

std::vector<Notification> FakeWindowShell::notifications() const {
    Lock lock(mutex_);
    return notifications_;
}

std::vector<std::string> FakeWindowShell::opened_links() const {
    Lock lock(mutex_);
    return opened_links_;
}

std::optional<TraySpec> FakeWindowShell::tray() const {
    Lock lock(mutex_);
    return tray_;
}

bool FakeWindowShell::single_instance_held() const {
    Lock lock(mutex_);
    return instance_held_;
}

void FakeWindowShell::set_monitors(std::vector<Monitor> monitors) {
    Lock lock(mutex_);
    monitors_ = std::move(monitors);
}

void FakeWindowShell::set_cursor(Point physical) {
    Lock lock(mutex_);
    cursor_ = physical;
}

void FakeWindowShell::set_scale_factor(const std::string& label, double scale) {
    Lock lock(mutex_);
    if (Live* live = find(label)) {
        live->scale = scale;
    }
}

void FakeWindowShell::set_window_titles(std::vector<std::string> titles) {
    Lock lock(mutex_);
    window_titles_ = std::move(titles);
}

void FakeWindowShell::queue_dialog_answer(std::size_t index) {
    Lock lock(mutex_);
    dialog_answers_.push_back(index);
}

void FakeWindowShell::set_folder_answer(Result<std::optional<std::filesystem::path>> answer) {
    Lock lock(mutex_);
    folder_answer_ = std::move(answer);
}

void FakeWindowShell::set_notification_result(Result<void> result) {
    Lock lock(mutex_);
    notification_result_ = std::move(result);
}

void FakeWindowShell::set_open_external_result(Result<void> result) {
    Lock lock(mutex_);
    open_external_result_ = std::move(result);
}

void FakeWindowShell::set_drag_result(Result<void> result) {
    Lock lock(mutex_);
    drag_result_ = std::move(result);
}

void FakeWindowShell::set_auto_ready(bool on) {
    Lock lock(mutex_);
    auto_ready_ = on;
}

void FakeWindowShell::make_ready(const std::string& label) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr || live->record.ready) {
        return;
    }
    live->record.ready = true;
    auto queued = std::exchange(live->queued, {});
    for (auto& request : queued) {
        request();
    }
    auto on_ready = live->record.spec.handlers.on_ready;
    lock.unlock();
    if (on_ready) {
        on_ready(label);
    }
}

void FakeWindowShell::set_other_instance_running(bool running) {
    Lock lock(mutex_);
    other_instance_ = running;
}

std::vector<SecondStart> FakeWindowShell::handed_over() const {
    Lock lock(mutex_);
    return handed_over_;
}

// --- the page and the user -----------------------------------------------------------------------------

WebviewHandlers FakeWindowShell::handlers_of(const std::string& label) const {
    Lock lock(mutex_);
    const Live* live = find(label);
    return live != nullptr ? live->record.spec.handlers : WebviewHandlers{};
}

NavigationVerdict FakeWindowShell::start_navigation(const std::string& label, const std::string& url,
                                                    std::optional<bool> main_frame, std::uint64_t frame) {
    auto handlers = handlers_of(label);
    const NavigationVerdict verdict =
        handlers.on_navigation
            ? handlers.on_navigation(NavigationRequest{label, url, main_frame, false, frame})
            : NavigationVerdict::allow;
    if (verdict == NavigationVerdict::allow && main_frame.value_or(true)) {
        if (handlers.on_page_load) {
            handlers.on_page_load(PageLoad{label, PageLoad::Phase::started, url, {}});
        }
        Lock lock(mutex_);
        if (Live* live = find(label)) {
            live->record.url = url;
        }
    }
    return verdict;
}

void FakeWindowShell::finish_load(const std::string& label, LoadResult result) {
    auto handlers = handlers_of(label);
    std::string url;
    {
        Lock lock(mutex_);
        if (const Live* live = find(label)) {
            url = live->record.url;
        }
    }
    if (handlers.on_page_load) {
        handlers.on_page_load(PageLoad{label, PageLoad::Phase::finished, url, std::move(result)});
    }
}

void FakeWindowShell::page_message(const std::string& label, const std::string& text, bool proven,
                                   std::optional<bool> main_frame) {
    auto handlers = handlers_of(label);
    std::string committed;
    {
        Lock lock(mutex_);
        if (const Live* live = find(label)) {
            committed = live->record.url;
        }
    }
    if (handlers.on_message) {
        handlers.on_message(ScriptMessage{MessageSender{label, proven, main_frame, committed, {}}, text});
    }
}

NewWindowAnswer FakeWindowShell::request_new_window(const NewWindowRequest& request) {
    auto handlers = handlers_of(request.label);
    NewWindowAnswer answer =
        handlers.on_new_window ? handlers.on_new_window(request) : NewWindowAnswer::deny();
    if (answer.create) {
        WindowSpec spec = *answer.create;
        if (spec.webview.url.empty()) {
            spec.webview.url = request.url;
        }
        if (!create_window(std::move(spec))) {
            return NewWindowAnswer::deny();
        }
    }
    return answer;
}

PermissionVerdict FakeWindowShell::request_permission(const PermissionRequest& request) {
    auto handlers = handlers_of(request.label);
    return handlers.on_permission ? handlers.on_permission(request) : PermissionVerdict::deny;
}

std::optional<UploadReply> FakeWindowShell::upload(const std::string& label,
                                                   std::map<std::string, std::string> headers,
                                                   std::vector<std::uint8_t> body, bool proven) {
    auto handlers = handlers_of(label);
    if (!handlers.on_upload) {
        return UploadReply{404, "text/plain", "no upload handler"};
    }
    auto reply = std::make_shared<std::optional<UploadReply>>();
    std::string committed;
    {
        Lock lock(mutex_);
        if (const Live* live = find(label)) {
            committed = live->record.url;
        }
    }
    UploadRequest request{MessageSender{label, proven, std::nullopt, committed, {}}, std::move(headers),
                          std::move(body)};
    handlers.on_upload(std::move(request), [reply](UploadReply answer) {
        if (!*reply) {
            *reply = std::move(answer);
        }
    });
    run_posted();
    return *reply;
}

bool FakeWindowShell::user_close(const std::string& label) {
    std::function<bool(const std::string&)> handler;
    {
        Lock lock(mutex_);
        if (find(label) == nullptr) {
            return false;
        }
        handler = close_request_handler_;
    }
    if (handler && handler(label)) {
        return false;
    }
    remove_window(label);
    return true;
}

void FakeWindowShell::window_event(const std::string& label, WindowEvent::Kind kind) {
    emit(label, kind);
}

void FakeWindowShell::tray_menu(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
        Lock lock(mutex_);
        if (tray_) {
            handler = tray_->on_menu;
        }
    }
    if (handler) {
        handler(item_id);
    }
}

void FakeWindowShell::tray_event(const TrayEvent& event) {
    std::function<void(const TrayEvent&)> handler;
    {
        Lock lock(mutex_);
        if (tray_) {
            handler = tray_->on_event;
        }
    }
    if (handler) {
        handler(event);
    }
}

void FakeWindowShell::activate_notification(std::size_t index) {
    std::function<void()> handler;
    {
        Lock lock(mutex_);
        if (index < notifications_.size() && !notifications_[index].link) {
            handler = notifications_[index].on_activated;
        }
    }
    if (handler) {
        handler();
    }
}

void FakeWindowShell::second_start(SecondStart start) {
    std::function<void(SecondStart)> handler;
    {
        Lock lock(mutex_);
        if (instance_held_) {
            handler = on_second_start_;
        }
    }
    if (handler) {
        handler(std::move(start));
    }
}

// --- windows ---------------------------------------------------------------------------------------------

FakeWindowShell::Live* FakeWindowShell::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

const FakeWindowShell::Live* FakeWindowShell::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

Result<void> FakeWindowShell::change(const std::string& label, const std::function<void(Window&)>& edit) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    edit(live->record);
    return {};
}

template <class T>
Result<T> FakeWindowShell::read(const std::string& label,
                                const std::function<T(const Window&, double)>& get) const {
    Lock lock(mutex_);
    const Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    return get(live->record, live->scale);
}

void FakeWindowShell::webview_request(Live& live, std::function<void()> request) {
    if (live.record.ready) {
        request();
    } else {
        live.queued.push_back(std::move(request));
    }
}

void FakeWindowShell::emit(const std::string& label, WindowEvent::Kind kind) {
    std::function<void(const WindowEvent&)> handler;
    {
        Lock lock(mutex_);
        handler = window_event_handler_;
    }
    if (handler) {
        handler(WindowEvent{label, kind});
    }
}

void FakeWindowShell::remove_window(const std::string& label) {
    {
        Lock lock(mutex_);
        if (windows_.erase(label) == 0) {
            return;
        }
        destroyed_.push_back(label);
    }
    emit(label, WindowEvent::Kind::destroyed);
}

void FakeWindowShell::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
    Lock lock(mutex_);
    window_event_handler_ = std::move(handler);
}

void FakeWindowShell::set_close_request_handler(std::function<bool(const std::string&)> handler) {
    Lock lock(mutex_);
    close_request_handler_ = std::move(handler);
}

Result<void> FakeWindowShell::create_window(WindowSpec spec) {
    Lock lock(mutex_);
    if (quit_code_) {
        return fail("the event loop has ended");
    }
    if (spec.label.empty()) {
        return fail("a window needs a label");
    }
    if (find(spec.label) != nullptr) {
        return fail("a window labelled '" + spec.label + "' exists already");
    }
    Live live;
    Window& w = live.record;
    w.title = spec.title;
    w.visible = spec.visible;
    w.maximised = spec.maximised;
    w.always_on_top = spec.always_on_top;
    w.skip_taskbar = spec.skip_taskbar;
    w.minimizable = spec.minimizable;
    w.devtools_enabled = spec.webview.devtools;
    w.centered = spec.center;
    w.position = spec.position.value_or(Point{});
    w.size = spec.size.value_or(Size{800, 600});
    w.min_size = spec.min_size;
    const std::string label = spec.label;
    w.spec = std::move(spec);
    windows_.emplace(label, std::move(live));
    if (auto_ready_) {
        posted_.push_back([this, label] { make_ready(label); });
    }
    return {};
}

std::vector<std::string> FakeWindowShell::window_labels() const {
    Lock lock(mutex_);
    std::vector<std::string> labels;
    labels.reserve(windows_.size());
    for (const auto& [label, live] : windows_) {
        labels.push_back(label);
    }
    return labels;
}

bool FakeWindowShell::has_window(const std::string& label) const {
    Lock lock(mutex_);
    return find(label) != nullptr;
}

Result<void> FakeWindowShell::show(const std::string& label) {
    return change(label, [&](Window& w) { w.visible = true; });
}
Result<void> FakeWindowShell::hide(const std::string& label) {
    return change(label, [&](Window& w) { w.visible = false; });
}

Result<void> FakeWindowShell::focus(const std::string& label) {
    {
        Lock lock(mutex_);
        if (find(label) == nullptr) {
            return fail(no_window(label));
        }
        for (auto& [other, live] : windows_) {
            live.record.focused = other == label;
        }
    }
    return {};
}

Result<void> FakeWindowShell::close(const std::string& label) {
    if (!has_window(label)) {
        return fail(no_window(label));
    }
    user_close(label);
    return {};
}

Result<void> FakeWindowShell::destroy(const std::string& label) {
    if (!has_window(label)) {
        return fail(no_window(label));
    }
    remove_window(label);
    return {};
}

Result<void> FakeWindowShell::maximise(const std::string& label) {
    return change(label, [&](Window& w) {
        w.maximised = true;
        w.minimised = false;
    });
}
Result<void> FakeWindowShell::minimise(const std::string& label) {
    return change(label, [&](Window& w) { w.minimised = true; });
}
Result<void> FakeWindowShell::restore(const std::string& label) {
    return change(label, [&](Window& w) { w.minimised = false; });
}
Result<void> FakeWindowShell::center(const std::string& label) {
    return change(label, [&](Window& w) { w.centered = true; });
}
Result<void> FakeWindowShell::set_title(const std::string& label, const std::string& title) {
    return change(label, [&](Window& w) { w.title = title; });
}
Result<void> FakeWindowShell::set_position(const std::string& label, Point logical_outer_position) {
    return change(label, [&](Window& w) { w.position = logical_outer_position; });
}
Result<void> FakeWindowShell::set_size(const std::string& label, Size logical_inner_size) {
    return change(label, [&](Window& w) { w.size = logical_inner_size; });
}
Result<void> FakeWindowShell::set_min_size(const std::string& label, std::optional<Size> logical_inner_size) {
    return change(label, [&](Window& w) { w.min_size = logical_inner_size; });
}
Result<void> FakeWindowShell::set_always_on_top(const std::string& label, bool on) {
    return change(label, [&](Window& w) { w.always_on_top = on; });
}
Result<void> FakeWindowShell::set_skip_taskbar(const std::string& label, bool on) {
    return change(label, [&](Window& w) { w.skip_taskbar = on; });
}
Result<void> FakeWindowShell::set_minimizable(const std::string& label, bool on) {
    return change(label, [&](Window& w) { w.minimizable = on; });
}

Result<void> FakeWindowShell::begin_drag(const std::string& label) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    if (drag_result_) {
        ++live->record.drags;
    }
    return drag_result_;
}

Result<double> FakeWindowShell::scale_factor(const std::string& label) const {
    return read<double>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return s;
    });
}
Result<Point> FakeWindowShell::outer_position(const std::string& label) const {
    return read<Point>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return Point{w.position.x * s, w.position.y * s};
    });
}
Result<Size> FakeWindowShell::outer_size(const std::string& label) const {
    return read<Size>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return Size{w.size.width * s, w.size.height * s};
    });
}
Result<Size> FakeWindowShell::inner_size(const std::string& label) const {
    return read<Size>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return Size{w.size.width * s, w.size.height * s};
    });
}
Result<bool> FakeWindowShell::is_visible(const std::string& label) const {
    return read<bool>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return w.visible;
    });
}
Result<bool> FakeWindowShell::is_minimised(const std::string& label) const {
    return read<bool>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return w.minimised;
    });
}
Result<bool> FakeWindowShell::is_maximised(const std::string& label) const {
    return read<bool>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return w.maximised;
    });
}
Result<bool> FakeWindowShell::is_focused(const std::string& label) const {
    return read<bool>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return w.focused;
    });
}
Result<std::string> FakeWindowShell::url(const std::string& label) const {
    return read<std::string>(label, [](const Window& w, double s) {
        (void)w;
        (void)s;
        return w.url;
    });
}

// --- desktop geometry ------------------------------------------------------------------------------------

Result<std::vector<Monitor>> FakeWindowShell::monitors() const {
    Lock lock(mutex_);
    return monitors_;
}

Result<Monitor> FakeWindowShell::primary_monitor() const {
    Lock lock(mutex_);
    for (const auto& monitor : monitors_) {
        if (monitor.primary) {
            return monitor;
        }
    }
    return fail("no primary monitor");
}

Result<Point> FakeWindowShell::cursor_position() const {
    Lock lock(mutex_);
    return cursor_;
}

Result<std::vector<std::string>> FakeWindowShell::window_titles() const {
    Lock lock(mutex_);
    return window_titles_;
}

// --- webviews --------------------------------------------------------------------------------------------

Result<void> FakeWindowShell::navigate(const std::string& label, const std::string& url) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    webview_request(*live, [&w = live->record, url] { w.navigations.push_back(url); });
    return {};
}

Result<void> FakeWindowShell::evaluate_script(const std::string& label, const std::string& script,
                                              std::function<void(Result<std::string>)> on_result) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    webview_request(*live, [this, &w = live->record, script, on_result = std::move(on_result)] {
        w.scripts.push_back(script);
        if (on_result) {
            posted_.push_back([on_result] { on_result(std::string("null")); });
        }
    });
    return {};
}

Result<void> FakeWindowShell::set_devtools(const std::string& label, bool enabled, bool open) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    webview_request(*live, [&w = live->record, enabled, open] {
        w.devtools_enabled = enabled;
        if (enabled && open) {
            ++w.devtools_opened;
        }
    });
    return {};
}

Result<void> FakeWindowShell::set_memory_target(const std::string& label, bool low) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    webview_request(*live, [&w = live->record, low] { w.memory_low = low; });
    return {};
}

// --- desktop services ------------------------------------------------------------------------------------

Result<void> FakeWindowShell::create_tray(TraySpec spec) {
    Lock lock(mutex_);
    if (tray_) {
        return fail("a tray icon exists already");
    }
    tray_ = std::move(spec);
    return {};
}

std::size_t FakeWindowShell::show_task_dialog(const TaskDialogSpec& spec, const std::optional<std::string>&) {
    Lock lock(mutex_);
    dialogs_.push_back(spec);
    if (dialog_answers_.empty()) {
        return spec.cancel_result;
    }
    const std::size_t answer = dialog_answers_.front();
    dialog_answers_.pop_front();
    return answer < spec.buttons.size() ? answer : spec.cancel_result;
}

Result<std::optional<std::filesystem::path>> FakeWindowShell::pick_folder(const std::optional<std::string>&) {
    Lock lock(mutex_);
    return folder_answer_;
}

Result<void> FakeWindowShell::show_notification(Notification notification) {
    Lock lock(mutex_);
    if (!notification_result_) {
        return notification_result_;
    }
    notifications_.push_back(std::move(notification));
    return {};
}

Result<void> FakeWindowShell::set_overlay_icon(const std::string& label,
                                               const std::optional<std::filesystem::path>& icon) {
    Lock lock(mutex_);
    Live* live = find(label);
    if (live == nullptr) {
        return fail(no_window(label));
    }
    live->record.overlay = icon;
    return {};
}

void FakeWindowShell::open_external(const std::string& url, std::function<void(Result<void>)> on_done) {
    Lock lock(mutex_);
    opened_links_.push_back(url);
    if (on_done) {
        posted_.push_back(
            [on_done = std::move(on_done), result = open_external_result_] { on_done(result); });
    }
}

// --- single instance -------------------------------------------------------------------------------------

Result<InstanceRole> FakeWindowShell::claim_single_instance(
    const InstanceSpec&, const SecondStart& own, std::function<void(SecondStart)> on_second_start) {
    Lock lock(mutex_);
    if (other_instance_) {
        handed_over_.push_back(own);
        return InstanceRole::handed_over;
    }
    instance_held_ = true;
    on_second_start_ = std::move(on_second_start);
    return InstanceRole::first;
}

void FakeWindowShell::release_single_instance() {
    Lock lock(mutex_);
    instance_held_ = false;
    on_second_start_ = nullptr;
}

bool FakeWindowShell::single_instance_held(const InstanceSpec&) const {
    Lock lock(mutex_);
    return other_instance_;
}

}  // namespace zorvi::window_shell

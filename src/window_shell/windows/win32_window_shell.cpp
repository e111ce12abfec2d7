/*
 * Runs native windows with WebView2 pages in them on one event-loop thread and offers them to
 * other threads. Calls become closures that the hidden loop window executes, so window state needs
 * no lock; the mutexes guard the posted work and the timers. A webview comes in asynchronous
 * steps: one environment per process, a controller per window, then event handlers and the first
 * page, with requests queued meanwhile. Callbacks look their window up by label again, since it
 * may have gone. The shell is constructed, started, run and destroyed on the same thread.
 */
#include "window_shell/windows/win32_window_shell.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/unicode.h"
#include "window_shell/loop_call.h"
#include "window_shell/page_host.h"
#include "window_shell/windows/com_callback.h"
#include "window_shell/windows/com_object.h"
#include "window_shell/windows/com_ptr.h"
#include "window_shell/windows/single_instance_guard.h"
#include "window_shell/windows/toast_notifications.h"
#include "window_shell/windows/webview2.h"

namespace zorvi::window_shell {
namespace {

using namespace webview2;

const std::string loop_ended(loop_ended_text);

std::string no_window(const std::string& label) {
    return "no window is labelled " + label;
}

// Goes by way of UTF-16 because wchar_t has 16 bits on Windows: the code units are copied one to
// one, surrogate pairs included.
std::wstring wide(std::string_view text) {
    const std::u16string u16 = unicode::utf8_to_utf16(text);
    return {u16.begin(), u16.end()};
}

// Reads the wide text in place as UTF-16, which works because wchar_t and char16_t have the same
// size on Windows. The length comes from the view, so no terminator is needed.
std::string narrow(std::wstring_view text) {
    return unicode::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Takes a string the runtime allocated and frees it.
std::string take_string(LPWSTR text) {
    // Null gives empty text, so a caller can pass on an output pointer that a failed call left
    // untouched, as load_loader does.
    if (text == nullptr) {
        return {};
    }
    std::string out = narrow(text);
    CoTaskMemFree(text);
    return out;
}

// Appends the code in hexadecimal, the form in which Windows documents it: E_FAIL comes out as
// (0x80004005). The buffer needs 11 bytes, namely two for 0x, eight digits and the terminator.
std::string hresult_text(std::string_view what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    return std::string(what) + " (" + code + ")";
}

// Numbers from WM_APP up are left to applications, so these two cannot collide with messages of
// the system. Both go to the loop window: the first says that posted_ has work, the second is what
// the notification area sends for the tray icon.
constexpr UINT run_posted_message = WM_APP + 1;
constexpr UINT tray_message = WM_APP + 2;
// Timer numbers start at 1 because start_timer returns 0 for a timer that could not be started.
constexpr UINT_PTR first_timer = 1;
constexpr wchar_t window_class[] = L"ZorviWindow";
constexpr wchar_t loop_class[] = L"ZorviLoop";
// The program file's icon group, which the windows of the program show when they have no icon of their own.
constexpr WORD app_icon_resource = 32512;
// Injected scripts reach the native side through the runtime's web view object.
constexpr std::string_view message_target = "window.chrome && window.chrome.webview";
// The version text the environment options claim to be compatible with; the runtime requires a real one.
constexpr wchar_t target_browser_version[] = L"120.0.2210.55";

// The environment options Zorvi gives the loader: the browser arguments and nothing else.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
  public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // Null clears the text; assigning a null pointer to a std::wstring would be undefined
        // behaviour.
        arguments_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(target_browser_version, value);
    }
    // Accepted and dropped: the compatible version is fixed by target_browser_version, so the
    // getter goes on returning that.
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) {
            return E_POINTER;
        }
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  private:
    // Private, which keeps the object off the stack and out of plain delete expressions, as suits
    // an object whose holders share it by reference.
    ~EnvironmentOptions() override = default;
    bool answers(REFIID asked) const override {
        return IsEqualGUID(asked, ICoreWebView2EnvironmentOptions::iid);
    }
    // Hands out a copy in memory from CoTaskMemAlloc, because under COM's rules the caller frees a
    // returned string with CoTaskMemFree. The size includes the terminator: two characters take (2
    // + 1) * 2 = 6 bytes.
    static HRESULT copy(const std::wstring& text, LPWSTR* out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (*out == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
        return S_OK;
    }
    std::wstring arguments_;
    std::wstring language_;
};

// The loader, kept loaded for the run.
struct Loader {
    // The two function pointers below lead into this module. load_loader frees it when it fails;
    // after a success it is not unloaded, so the pointers stay valid.
    HMODULE module = nullptr;
    GetAvailableBrowserVersionString version = nullptr;
    CreateEnvironmentWithOptions create = nullptr;
    std::string version_text;  // the installed runtime's version
};

// Loads the module, looks up its two exports and asks for the version of the installed runtime. A
// failure after loading frees the module again. An empty version counts as no runtime, so a Loader
// that is returned has both pointers and a version text.
Result<Loader> load_loader(const std::filesystem::path& path) {
    Loader loader;
    // With this flag the module's own dependencies are searched for in its folder instead of the
    // program's. Windows defines the flag for full paths only, so callers have to pass one.
    loader.module = LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader.module == nullptr) {
        return fail("the WebView2 loader " + narrow(path.wstring()) + " could not be loaded (error " +
                    std::to_string(GetLastError()) + ")");
    }
    // The cast takes a step through void* because compilers warn about a direct cast between
    // unlike function pointer types.
    loader.version = reinterpret_cast<GetAvailableBrowserVersionString>(reinterpret_cast<void*>(
        GetProcAddress(loader.module, "GetAvailableCoreWebView2BrowserVersionString")));
    loader.create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (loader.version == nullptr || loader.create == nullptr) {
        FreeLibrary(loader.module);
        return fail("the WebView2 loader " + narrow(path.wstring()) + " lacks its exports");
    }
    LPWSTR version = nullptr;
    const HRESULT hr = loader.version(nullptr, &version);
    // Taken before the result is examined, so a returned string is freed whatever `hr` says. The
    // null folder in the call asks about the installed runtime.
    const std::string text = take_string(version);
    if (FAILED(hr) || text.empty()) {
        FreeLibrary(loader.module);
        return fail(hresult_text("no WebView2 runtime is installed", hr));
    }
    loader.version_text = text;
    return loader;
}

class Shell;

// One window with its webview. Lives on the loop thread only.
struct NativeWindow {
    // Set before CreateWindowExW runs, because window_procedure forwards messages as soon as
    // WM_NCCREATE has stored the window object.
    Shell* shell = nullptr;
    std::string label;
    // Kept for the window's whole life: the webview's events take the application's handlers from
    // here at the time of the call.
    WindowSpec spec;
    HWND hwnd = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    // Turns true in controller_ready after the view is connected and its first page requested.
    // with_view decides by it between running an action and queueing it.
    bool ready = false;
    std::vector<std::function<void(NativeWindow&)>> queued;  // webview requests made before it was ready
    // Made separately for this window and given to its injected script. Incoming messages are
    // compared with it to tell whether they came through that script.
    std::string secret;
    // The view's address at the latest content-loading event or successful end of a load. url()
    // returns it, and it accompanies messages as the sender's address.
    std::string committed_url;
    // The address of the latest main-frame navigation that was let through. Reports of a started
    // load use it, as do reports of a finished one when nothing has been committed.
    std::string loading_url;
    // Logical size of the client area. WM_GETMINMAXINFO scales it with the current DPI and adds
    // the frame.
    std::optional<Size> min_size;
    // Shown in the window style and also checked in WM_SYSCOMMAND, since a minimise command can
    // arrive without a click on the box.
    bool minimizable = true;
    bool skip_taskbar = false;
    // A window that a page asked for: its opener waits for the webview under this deferral.
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> opener_args;
    // Holds up the opener's request until the new webview can be handed over. controller_ready
    // completes it on the handover or when the controller fails to come; dispose completes one
    // that is still held. std::exchange empties the field first, so that it is not completed
    // twice.
    ComPtr<ICoreWebView2Deferral> opener_deferral;
    // Called with the error text when the controller cannot be made, after the window itself has
    // been disposed of.
    std::function<void(const std::string&)> on_open_failed;
};

struct TimerEntry {
    std::function<void()> work;
};

class Shell final : public WindowShell {
  public:
    Shell(const ShellOptions& options, Loader loader);
    ~Shell() override;

    // Creates the loop window, on which post and the timers depend, so it has to succeed before
    // the shell is handed out.
    Result<void> start();

    int run() override;
    void quit(int exit_code) override;
    bool post(std::function<void()> work) override;
    TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel_timer(TimerId id) override;
    [[nodiscard]] bool on_loop_thread() const override { return GetCurrentThreadId() == loop_thread_; }
    [[nodiscard]] std::string engine_version() const override { return loader_.version_text; }

    void set_window_event_handler(std::function<void(const WindowEvent&)> handler) override {
        // Assigned on the loop thread, where emit reads it, so the handler needs no lock. The
        // close request handler follows the same rule.
        on_loop(
            [this, handler = std::move(handler)]() mutable { window_event_handler_ = std::move(handler); });
    }
    void set_close_request_handler(std::function<bool(const std::string&)> handler) override {
        on_loop(
            [this, handler = std::move(handler)]() mutable { close_request_handler_ = std::move(handler); });
    }

    Result<void> create_window(WindowSpec spec) override {
        // build_window gives a pointer that is meant for the loop thread; callers outside get just
        // success or the error text.
        return call<void>([this, spec = std::move(spec)]() mutable -> Result<void> {
            auto built = build_window(std::move(spec));
            if (!built) {
                return fail(built.error());
            }
            return {};
        });
    }
    [[nodiscard]] std::vector<std::string> window_labels() const override {
        return call<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
                   std::vector<std::string> out;
                   for (const auto& [label, w] : windows_) {
                       out.push_back(label);
                   }
                   return out;
               })
            .value_or(std::vector<std::string>{});
    }
    [[nodiscard]] bool has_window(const std::string& label) const override {
        return call<bool>([this, label]() -> Result<bool> { return windows_.contains(label); })
            .value_or(false);
    }

    Result<void> show(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { ShowWindow(w.hwnd, SW_SHOW); });
    }
    Result<void> hide(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { ShowWindow(w.hwnd, SW_HIDE); });
    }
    Result<void> focus(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) {
            // Restored first, because SW_SHOW alone leaves a minimised window minimised.
            if (IsIconic(w.hwnd)) {
                ShowWindow(w.hwnd, SW_RESTORE);
            }
            ShowWindow(w.hwnd, SW_SHOW);
            SetForegroundWindow(w.hwnd);
            // Activating the host window does not by itself put the keyboard into the page;
            // MoveFocus passes it on. Before the webview exists there is nothing to pass it to.
            if (w.controller) {
                w.controller->MoveFocus(move_focus_programmatic);
            }
        });
    }
    Result<void> close(const std::string& label) override {
        // Takes the same way as the close box, so the close request handler is asked and may keep
        // the window. Success means that the request was sent, not that the window has gone.
        // destroy() skips the question.
        return with_window(label, [](NativeWindow& w) { PostMessageW(w.hwnd, WM_CLOSE, 0, 0); });
    }
    Result<void> destroy(const std::string& label) override {
        return call<void>([this, label]() -> Result<void> {
            if (find(label) == nullptr) {
                return fail(no_window(label));
            }
            dispose(label);
            return {};
        });
    }
    Result<void> maximise(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { ShowWindow(w.hwnd, SW_MAXIMIZE); });
    }
    Result<void> minimise(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { ShowWindow(w.hwnd, SW_MINIMIZE); });
    }
    Result<void> restore(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { ShowWindow(w.hwnd, SW_RESTORE); });
    }
    Result<void> center(const std::string& label) override {
        return with_window(label, [](NativeWindow& w) { center_on_primary(w); });
    }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return with_window(label, [title](NativeWindow& w) { SetWindowTextW(w.hwnd, wide(title).c_str()); });
    }
    Result<void> set_position(const std::string& label, Point p) override {
        return with_window(label, [p](NativeWindow& w) {
            // Positions are given in logical units. On a monitor at 150 %, the point 100, 40
            // becomes pixel 150, 60. The scale is that of the monitor where the window is now,
            // even if the target lies on another one.
            const double s = scale_of(w.hwnd);
            SetWindowPos(w.hwnd, nullptr, static_cast<int>(p.x * s), static_cast<int>(p.y * s), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        });
    }
    Result<void> set_size(const std::string& label, Size size) override {
        return with_window(label, [size](NativeWindow& w) { apply_inner_size(w, size); });
    }
    Result<void> set_min_size(const std::string& label, std::optional<Size> size) override {
        // Takes effect at the next WM_GETMINMAXINFO; a window that is already smaller is not
        // resized here.
        return with_window(label, [size](NativeWindow& w) { w.min_size = size; });
    }
    Result<void> set_always_on_top(const std::string& label, bool on) override {
        return with_window(label, [on](NativeWindow& w) {
            SetWindowPos(w.hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        });
    }
    Result<void> set_skip_taskbar(const std::string& label, bool on) override {
        return with_window(label, [on](NativeWindow& w) { apply_skip_taskbar(w, on); });
    }
    Result<void> set_minimizable(const std::string& label, bool on) override {
        return with_window(label, [on](NativeWindow& w) {
            w.minimizable = on;
            LONG_PTR style = GetWindowLongPtrW(w.hwnd, GWL_STYLE);
            style = on ? (style | WS_MINIMIZEBOX) : (style & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX));
            SetWindowLongPtrW(w.hwnd, GWL_STYLE, style);
            // A changed style shows in the frame only after a SetWindowPos with SWP_FRAMECHANGED.
            // The other flags leave position, size, order and activation alone.
            SetWindowPos(w.hwnd, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        });
    }
    Result<void> begin_drag(const std::string& label) override {
        return call<void>([this, label]() -> Result<void> {
            NativeWindow* w = find(label);
            if (w == nullptr) {
                return fail(no_window(label));
            }
            // GetAsyncKeyState reports physical buttons, so for a user with swapped buttons the
            // primary one is VK_RBUTTON. The high bit, 0x8000, tells whether it is down at this
            // moment. A drag begun after the release would leave the window stuck to the pointer.
            const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
            if ((GetAsyncKeyState(button) & 0x8000) == 0) {
                return fail(std::string("the left mouse button is not down"));
            }
            // Posted, so that the move loop runs from the message loop and this call returns at once.
            ReleaseCapture();
            // The low four bits of a system command are free for such details: SC_MOVE, 0xf010,
            // with HTCAPTION, 2, makes 0xf012, a move begun with the mouse on the caption instead
            // of one steered by the arrow keys.
            PostMessageW(w->hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
            return {};
        });
    }

    [[nodiscard]] Result<double> scale_factor(const std::string& label) const override {
        return read<double>(label, [](const NativeWindow& w) -> Result<double> { return scale_of(w.hwnd); });
    }
    // In physical screen pixels, unlike the logical units that set_position takes. The two sizes
    // below are physical as well; scale_factor gives the ratio.
    [[nodiscard]] Result<Point> outer_position(const std::string& label) const override {
        return read<Point>(label, [](const NativeWindow& w) -> Result<Point> {
            RECT r{};
            GetWindowRect(w.hwnd, &r);
            return Point{static_cast<double>(r.left), static_cast<double>(r.top)};
        });
    }
    [[nodiscard]] Result<Size> outer_size(const std::string& label) const override {
        return read<Size>(label, [](const NativeWindow& w) -> Result<Size> {
            RECT r{};
            GetWindowRect(w.hwnd, &r);
            return Size{static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)};
        });
    }
    [[nodiscard]] Result<Size> inner_size(const std::string& label) const override {
        return read<Size>(label, [](const NativeWindow& w) -> Result<Size> {
            RECT r{};
            GetClientRect(w.hwnd, &r);
            return Size{static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)};
        });
    }
    [[nodiscard]] Result<bool> is_visible(const std::string& label) const override {
        return read<bool>(label,
                          [](const NativeWindow& w) -> Result<bool> { return IsWindowVisible(w.hwnd) != 0; });
    }
    [[nodiscard]] Result<bool> is_minimised(const std::string& label) const override {
        return read<bool>(label, [](const NativeWindow& w) -> Result<bool> { return IsIconic(w.hwnd) != 0; });
    }
    [[nodiscard]] Result<bool> is_maximised(const std::string& label) const override {
        return read<bool>(label, [](const NativeWindow& w) -> Result<bool> { return IsZoomed(w.hwnd) != 0; });
    }
    [[nodiscard]] Result<bool> is_focused(const std::string& label) const override {
        return read<bool>(
            label, [](const NativeWindow& w) -> Result<bool> { return GetForegroundWindow() == w.hwnd; });
    }

    [[nodiscard]] Result<std::vector<Monitor>> monitors() const override {
        return call<std::vector<Monitor>>([]() { return list_monitors(); });
    }
    [[nodiscard]] Result<Monitor> primary_monitor() const override {
        return call<Monitor>([]() -> Result<Monitor> {
            auto all = list_monitors();
            if (!all) {
                return fail(all.error());
            }
            for (const Monitor& m : *all) {
                if (m.primary) {
                    return m;
                }
            }
            // No monitor carries the primary flag: the first one listed serves instead of an
            // error.
            if (!all->empty()) {
                return all->front();
            }
            return fail(std::string("the desktop has no monitors"));
        });
    }
    [[nodiscard]] Result<Point> cursor_position() const override {
        return call<Point>([]() -> Result<Point> {
            POINT p{};
            if (!GetCursorPos(&p)) {
                return fail(std::string("the desktop has no pointer"));
            }
            return Point{static_cast<double>(p.x), static_cast<double>(p.y)};
        });
    }
    [[nodiscard]] Result<std::vector<std::string>> window_titles() const override {
        return call<std::vector<std::string>>([]() { return list_window_titles(); });
    }

    [[nodiscard]] Result<std::string> url(const std::string& label) const override {
        return read<std::string>(
            label, [](const NativeWindow& w) -> Result<std::string> { return w.committed_url; });
    }
    Result<void> navigate(const std::string& label, const std::string& url) override {
        // Before the webview is ready this waits in the window's queue. controller_ready requests
        // the page from the window's specification first and then runs the queue, so the later
        // address replaces the first one.
        return with_view(label, [url](NativeWindow& w) { w.view->Navigate(wide(url).c_str()); });
    }
    Result<void> evaluate_script(const std::string& label, const std::string& script,
                                 std::function<void(Result<std::string>)> on_result) override;
    Result<void> set_devtools(const std::string& label, bool enabled, bool open) override {
        return with_view(label, [enabled, open](NativeWindow& w) {
            ComPtr<ICoreWebView2Settings> settings;
            if (SUCCEEDED(w.view->get_Settings(settings.put())) && settings) {
                settings->put_AreDevToolsEnabled(enabled ? TRUE : FALSE);
            }
            if (enabled && open) {
                w.view->OpenDevToolsWindow();
            }
        });
    }
    Result<void> set_memory_target(const std::string& label, bool low) override {
        return with_view(label, [low](NativeWindow& w) {
            // Older runtimes have no memory target: they keep their level.
            if (auto view19 = w.view.as<ICoreWebView2_19>()) {
                view19->put_MemoryUsageTargetLevel(low ? memory_target_low : memory_target_normal);
            }
        });
    }

    Result<void> create_tray(TraySpec spec) override;
    std::size_t show_task_dialog(const TaskDialogSpec& spec,
                                 const std::optional<std::string>& owner) override;
    Result<std::optional<std::filesystem::path>> pick_folder(
        const std::optional<std::string>& owner) override;
    Result<void> show_notification(Notification notification) override;
    Result<void> set_overlay_icon(const std::string& label,
                                  const std::optional<std::filesystem::path>& icon) override;
    void open_external(const std::string& url, std::function<void(Result<void>)> on_done) override;
    Result<InstanceRole> claim_single_instance(const InstanceSpec& spec, const SecondStart& own,
                                               std::function<void(SecondStart)> on_second_start) override {
        // Stored before the claim is made. The guard's reports are posted to the loop, so one that
        // arrives right after the claim finds the callback in place.
        on_loop([this, on_second_start = std::move(on_second_start)]() mutable {
            on_second_start_ = std::move(on_second_start);
        });
        return instance_.claim(spec, own);
    }
    void release_single_instance() override { instance_.release(); }
    [[nodiscard]] bool single_instance_held(const InstanceSpec& spec) const override {
        return instance_guard_held(spec.identifier);
    }

    // Called by the window procedures.
    LRESULT window_message(NativeWindow& w, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT loop_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    // Runs `work` on the loop thread and returns its result. Const queries need the loop as well,
    // although handing over work changes the queue; that is why constness is cast away. The shell
    // itself is created as a non-const object, which makes the cast valid.
    template <class T>
    Result<T> call(std::function<Result<T>()> work) const {
        return call_on_loop<T>(const_cast<Shell&>(*this), std::move(work));
    }
    void on_loop(std::function<void()> work) { run_on_loop(*this, std::move(work)); }
    Result<void> with_window(const std::string& label, std::function<void(NativeWindow&)> act) {
        // The lookup happens inside the work, on the loop thread, so the window cannot disappear
        // between being found and being used. `act` reports nothing back: success means that the
        // window existed.
        return call<void>([this, label, act = std::move(act)]() -> Result<void> {
            NativeWindow* w = find(label);
            if (w == nullptr) {
                return fail(no_window(label));
            }
            act(*w);
            return {};
        });
    }
    // Runs `act` with the window's webview, now or, before the webview exists, once it does.
    Result<void> with_view(const std::string& label, std::function<void(NativeWindow&)> act) {
        return with_window(label, [act = std::move(act)](NativeWindow& w) {
            if (w.ready) {
                act(w);
            } else {
                // controller_ready runs the queue in the order of the requests. If the webview
                // does not come, the entries go unrun when the window object is freed, although
                // the caller was told of success.
                w.queued.push_back(act);
            }
        });
    }
    template <class T>
    Result<T> read(const std::string& label, std::function<Result<T>(const NativeWindow&)> get) const {
        return call<T>([this, label, get = std::move(get)]() -> Result<T> {
            auto it = windows_.find(label);
            if (it == windows_.end()) {
                return fail(no_window(label));
            }
            return get(*it->second);
        });
    }
    NativeWindow* find(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    // An unknown owner gives a null handle, which shows the dialog without an owner instead of
    // failing it. Callers on other threads use the handle just as a dialog's parent.
    HWND owner_window(const std::optional<std::string>& owner) {
        if (!owner) {
            return nullptr;
        }
        auto found = call<HWND>([this, label = *owner]() -> Result<HWND> {
            NativeWindow* w = find(label);
            return w != nullptr ? w->hwnd : nullptr;
        });
        return found.value_or(nullptr);
    }

    Result<NativeWindow*> build_window(WindowSpec spec);
    void start_webview(NativeWindow& w);
    void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
    void controller_ready(const std::string& label, HRESULT result, ICoreWebView2Controller* controller);
    void connect_view(NativeWindow& w);
    void handle_message(NativeWindow& w, const std::string& raw, const std::string& source);
    void handle_upload(NativeWindow& w, std::string_view payload, const std::string& source);
    void handle_new_window(NativeWindow& w, ICoreWebView2NewWindowRequestedEventArgs* args);
    void report_load(NativeWindow& w, PageLoad::Phase phase, LoadResult result);
    MessageSender sender_of(const NativeWindow& w, bool proven, const std::string& source) const;
    void emit(const std::string& label, WindowEvent::Kind kind) {
        if (window_event_handler_) {
            // The copy keeps the function alive while it runs, even if it installs another
            // handler. Handlers kept in a window are copied before the call for the same reason:
            // they may dispose of the window that holds them.
            auto handler = window_event_handler_;
            handler(WindowEvent{label, kind});
        }
    }
    // True from the handler means that it has taken care of the request and the window stays;
    // false, or no handler, disposes of the window. The label is copied first because both ways
    // may free `w`.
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
    void dispose(const std::string& label);
    // Called for WM_SIZE and once when the controller arrives, because size messages that came
    // earlier found no controller to resize. The client rectangle starts at 0, 0, which is what
    // bounds relative to the parent need.
    void fit_webview(NativeWindow& w) {
        if (w.controller) {
            RECT r{};
            GetClientRect(w.hwnd, &r);
            w.controller->put_Bounds(r);
        }
    }
    void add_tray_icon();

    // 96 dpi stands for 100 %, so 120 dpi gives 1.25 and 192 dpi gives 2.0.
    static double scale_of(HWND hwnd) { return GetDpiForWindow(hwnd) / 96.0; }
    static void apply_inner_size(NativeWindow& w, Size logical);
    static void center_on_primary(NativeWindow& w);
    static void apply_skip_taskbar(NativeWindow& w, bool on);
    static Result<std::vector<Monitor>> list_monitors();
    static Result<std::vector<std::string>> list_window_titles();

    ShellOptions options_;
    Loader loader_;
    // The constructing thread becomes the loop thread. Windows ties a window and its messages to
    // the thread that created it, so start, run and the destructor belong on this thread too.
    DWORD loop_thread_ = GetCurrentThreadId();
    HWND loop_window_ = nullptr;
    // The number Windows assigns to the registered message text. It is 0 until start() or if the
    // registration fails, and loop_message tests for that because 0 is also the number of WM_NULL.
    UINT taskbar_created_ = 0;
    int exit_code_ = 0;
    bool com_ready_ = false;

    // Guards posted_ and ended_ together, so that accepting work and ending the loop cannot
    // overlap. Where timer_mutex_ is needed as well, this one is locked first; the opposite order
    // could deadlock with start_timer.
    mutable std::mutex post_mutex_;
    std::vector<std::function<void()>> posted_;
    // Set when run() has left its message loop. From then on post and start_timer refuse new work.
    bool ended_ = false;
    bool quit_requested_ = false;

    std::mutex timer_mutex_;
    std::map<TimerId, TimerEntry> timers_;
    TimerId next_timer_ = first_timer;

    // Owns the windows. The window procedure keeps a raw pointer to the object in the native
    // window's user data, so whoever removes an entry has to clear that pointer before the object
    // is freed.
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    // Together with the three members below this tells how far the environment is: not asked for,
    // asked for with labels waiting, present, or failed with an error text. start_webview chooses
    // its way by them.
    ComPtr<ICoreWebView2Environment> environment_;
    bool environment_requested_ = false;
    std::optional<std::string> environment_error_;
    // Labels instead of pointers, since a window may be disposed of while the environment is being
    // made.
    std::vector<std::string> waiting_for_environment_;
    std::function<void(const WindowEvent&)> window_event_handler_;
    std::function<bool(const std::string&)> close_request_handler_;

    struct Tray {
        TraySpec spec;
        HICON icon = nullptr;
        HMENU menu = nullptr;
        // Whether the pointer is taken to be over the icon. The first WM_MOUSEMOVE sets it and
        // NIN_POPUPCLOSE clears it, which turns a plain stream of moves into enter, move and
        // leave.
        bool inside = false;
    };
    std::unique_ptr<Tray> tray_;
    ComPtr<ITaskbarList3> taskbar_;
    // Icons loaded by set_overlay_icon, by window label. They are owned here and destroyed when
    // replaced, when the window goes or with the shell.
    std::map<std::string, HICON> overlay_icons_;
    std::unique_ptr<ToastNotifications> toasts_;
    SingleInstanceGuard instance_;
    std::function<void(SecondStart)> on_second_start_;
};

// Null until WM_NCCREATE has stored the shell, and again after the destructor has cleared it;
// messages then get default treatment.
Shell* shell_of_loop(HWND hwnd) {
    return reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK loop_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (Shell* shell = shell_of_loop(hwnd)) {
        return shell->loop_message(hwnd, message, wparam, lparam);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Ties a native window to its NativeWindow object and forwards messages to the shell.
// WM_GETMINMAXINFO can arrive before WM_NCCREATE, while no object is stored; such messages go to
// the default procedure.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // CreateWindowExW sends further messages before it returns, and window_message uses w.hwnd
        // for them, so the handle is stored here already.
        static_cast<NativeWindow*>(create->lpCreateParams)->hwnd = hwnd;
        // Frames and scroll bars follow the monitor's scale under per-monitor awareness version 1.
        EnableNonClientDpiScaling(hwnd);
    }
    auto* w = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (w != nullptr && w->shell != nullptr) {
        return w->shell->window_message(*w, message, wparam, lparam);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// --- the loop --------------------------------------------------------------------------------------------

Shell::Shell(const ShellOptions& options, Loader loader)
    : options_(options), loader_(loader), instance_([this](SecondStart start) {
          // Posted, so the application's callback runs on the loop thread whichever thread the
          // guard reports from.
          post([this, start = std::move(start)]() mutable {
              if (on_second_start_) {
                  on_second_start_(std::move(start));
              }
          });
      }) {}

Result<void> Shell::start() {
    // A repeated initialisation gives S_FALSE, which counts as success and needs its own
    // CoUninitialize. A failure, such as a thread already set to the other threading model, must
    // not be balanced, hence the flag.
    com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW loop{};
    loop.cbSize = sizeof loop;
    loop.lpfnWndProc = loop_procedure;
    loop.hInstance = instance;
    loop.lpszClassName = loop_class;
    // If the class exists already, as with a second shell in the same process, this call fails and
    // the earlier registration serves.
    RegisterClassExW(&loop);
    WNDCLASSEXW windows{};
    windows.cbSize = sizeof windows;
    windows.style = CS_HREDRAW | CS_VREDRAW;
    windows.lpfnWndProc = window_procedure;
    windows.hInstance = instance;
    windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Null if the program file has no such icon group; Windows then shows its default application
    // icon.
    windows.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(app_icon_resource));
    windows.lpszClassName = window_class;
    RegisterClassExW(&windows);
    // A hidden top-level window rather than a message-only one: only top-level windows hear that the
    // taskbar has restarted, which the tray icon must survive.
    loop_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, loop_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance, this);
    if (loop_window_ == nullptr) {
        return fail("the desktop refused the event loop's window (error " + std::to_string(GetLastError()) +
                    ")");
    }
    // Programs that register the same text get the same number. Explorer broadcasts this one when
    // it has created a taskbar, and loop_message answers by adding the tray icon again.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    toasts_ = std::make_unique<ToastNotifications>(options_.product_name);
    return {};
}

// The order counts. Reports of second starts stop first. Controllers are closed while their parent
// windows exist, the tray icon is removed while the loop window it is registered under exists, and
// the COM pointers are released before CoUninitialize.
Shell::~Shell() {
    instance_.release();
    for (auto& [label, w] : windows_) {
        if (w->controller) {
            w->controller->Close();
        }
        // With the user data cleared, the messages that DestroyWindow sends end in the default
        // procedure, so they raise no events from a shell that is being destroyed.
        SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(w->hwnd);
    }
    // Frees the window objects and with them the view and controller pointers, which has to happen
    // while COM is still initialised.
    windows_.clear();
    environment_.reset();
    if (tray_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = loop_window_;
        data.uID = 1;
        Shell_NotifyIconW(NIM_DELETE, &data);
        if (tray_->icon != nullptr) {
            DestroyIcon(tray_->icon);
        }
        if (tray_->menu != nullptr) {
            DestroyMenu(tray_->menu);
        }
    }
    for (auto& [label, icon] : overlay_icons_) {
        DestroyIcon(icon);
    }
    taskbar_.reset();
    toasts_.reset();
    if (loop_window_ != nullptr) {
        SetWindowLongPtrW(loop_window_, GWLP_USERDATA, 0);
        DestroyWindow(loop_window_);
    }
    if (com_ready_) {
        CoUninitialize();
    }
}

int Shell::run() {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so a test for non-zero would go on
    // after an error.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    std::vector<std::function<void()>> left;
    {
        // The flag and the swap share one lock: work accepted earlier is in `left`, and later
        // calls to post are refused. The lock is released before the work runs, because work that
        // calls post would otherwise deadlock on it.
        std::lock_guard lock(post_mutex_);
        ended_ = true;
        left.swap(posted_);
    }
    // Work posted before the end still runs, so that no caller waits for ever; nothing new arrives.
    for (auto& work : left) {
        work();
    }
    return exit_code_;
}

void Shell::quit(int exit_code) {
    // PostQuitMessage ends the loop of the thread that calls it, so it has to run on the loop
    // thread. Work posted before this still runs first.
    post([this, exit_code] {
        exit_code_ = exit_code;
        quit_requested_ = true;
        PostQuitMessage(exit_code);
    });
}

// Hands `work` to the loop thread from whichever thread calls. False means that the loop has ended
// and the work will not run, so a caller that waits for an effect has to check it.
bool Shell::post(std::function<void()> work) {
    std::lock_guard lock(post_mutex_);
    if (ended_) {
        return false;
    }
    // Tested under the lock and before the push. A queue that is not empty already has a wake-up
    // under way, because the loop empties the queue when it handles one.
    const bool wake = posted_.empty();
    posted_.push_back(std::move(work));
    // One wake-up per batch; posted messages are also dispatched by the modal loops of menus, drags
    // and dialogs, so posted work keeps running inside them.
    if (wake) {
        PostMessageW(loop_window_, run_posted_message, 0, 0);
    }
    return true;
}

// Registers the work first and arms the Windows timer second, so that WM_TIMER finds its entry.
// Timers fire once. The result is 0 when the loop has ended.
TimerId Shell::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    TimerId id = 0;
    {
        std::lock_guard ended_lock(post_mutex_);
        if (ended_) {
            return 0;
        }
        std::lock_guard lock(timer_mutex_);
        id = next_timer_++;
        timers_[id] = TimerEntry{std::move(work)};
    }
    // Short and negative delays are raised to USER_TIMER_MINIMUM, which is 10 ms. Long ones are
    // cut to 0x7ffffff0 ms, nearly 25 days, so that the value fits the range SetTimer accepts.
    const auto ms = static_cast<UINT>(std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, 0x7ffffff0LL));
    // SetTimer belongs to the window's thread; from elsewhere the loop sets it.
    if (on_loop_thread()) {
        SetTimer(loop_window_, static_cast<UINT_PTR>(id), ms, nullptr);
    } else if (!post([this, id, ms] {
                   std::lock_guard lock(timer_mutex_);
                   // cancel_timer may have run between the post and this moment; arming the timer
                   // then would start one whose work is gone.
                   if (timers_.contains(id)) {
                       SetTimer(loop_window_, static_cast<UINT_PTR>(id), ms, nullptr);
                   }
               })) {
        // The loop ended after the check above, so nothing would fire this timer: its entry is
        // taken out again.
        std::lock_guard lock(timer_mutex_);
        timers_.erase(id);
        return 0;
    }
    return id;
}

void Shell::cancel_timer(TimerId id) {
    bool known = false;
    {
        std::lock_guard lock(timer_mutex_);
        // Removing the entry is what really cancels. KillTimer does not take back a WM_TIMER that
        // is already queued; such a message then finds no work and does nothing.
        known = timers_.erase(id) > 0;
    }
    if (known) {
        on_loop([this, id] { KillTimer(loop_window_, static_cast<UINT_PTR>(id)); });
    }
}

LRESULT Shell::loop_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_posted_message) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(post_mutex_);
            // The batch is taken out under the lock and run without it, since the work may post
            // more or start timers. New work goes into the emptied queue with a wake-up of its
            // own, so a chain of posts lets other messages through in between.
            batch.swap(posted_);
        }
        for (auto& work : batch) {
            work();
        }
        return 0;
    }
    if (message == WM_TIMER) {
        const auto id = static_cast<TimerId>(wparam);
        // Windows timers repeat, so this is what makes them fire once. It comes before the work
        // because the work may run a modal loop, in which the timer could fire again.
        KillTimer(hwnd, wparam);
        std::function<void()> work;
        {
            std::lock_guard lock(timer_mutex_);
            auto it = timers_.find(id);
            if (it != timers_.end()) {
                // Moved out and erased before the call, so the work runs without the lock and may
                // itself start or cancel timers.
                work = std::move(it->second.work);
                timers_.erase(it);
            }
        }
        if (work) {
            work();
        }
        return 0;
    }
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        // Explorer restarted: its notification area forgot every icon.
        if (tray_) {
            add_tray_icon();
        }
        return 0;
    }
    if (message == tray_message && tray_) {
        // Under NOTIFYICON_VERSION_4, which add_tray_icon requests, the event is in the low word
        // of lparam and the pointer position in wparam.
        const UINT event = LOWORD(lparam);
        auto emit_tray = [this](TrayEvent::Kind kind, TrayEvent::Button button,
                                TrayEvent::ButtonState state) {
            if (tray_->spec.on_event) {
                auto handler = tray_->spec.on_event;
                handler(TrayEvent{kind, button, state});
            }
        };
        switch (event) {
            case WM_LBUTTONDOWN:
                emit_tray(TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::pressed);
                break;
            case WM_LBUTTONUP:
                emit_tray(TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::released);
                break;
            // A double click also shows up as clicks: Windows sends down, up, double click and up,
            // and both ups take the case above.
            case WM_LBUTTONDBLCLK:
                emit_tray(TrayEvent::Kind::double_click, TrayEvent::Button::left,
                          TrayEvent::ButtonState::released);
                break;
            case WM_RBUTTONDOWN:
                emit_tray(TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::pressed);
                break;
            case WM_RBUTTONUP:
                emit_tray(TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::released);
                break;
            case WM_MBUTTONUP:
                emit_tray(TrayEvent::Kind::click, TrayEvent::Button::middle,
                          TrayEvent::ButtonState::released);
                break;
            case WM_MOUSEMOVE:
                emit_tray(tray_->inside ? TrayEvent::Kind::move : TrayEvent::Kind::enter,
                          TrayEvent::Button::left, TrayEvent::ButtonState::released);
                tray_->inside = true;
                break;
            // The notification area sends no message for the pointer leaving an icon; the closing
            // of the hover pop-up stands for it. The flag keeps a close without an earlier move
            // from being reported.
            case NIN_POPUPCLOSE:
                if (tray_->inside) {
                    tray_->inside = false;
                    emit_tray(TrayEvent::Kind::leave, TrayEvent::Button::left,
                              TrayEvent::ButtonState::released);
                }
                break;
            default:
                break;
        }
        const bool menu_click =
            event == WM_CONTEXTMENU || (event == WM_LBUTTONUP && tray_->spec.menu_on_left_click);
        if (menu_click && tray_->menu != nullptr) {
            // The casts to SHORT keep the sign. On a monitor to the left of the primary one, the
            // word 0xff9c means -100 and not 65436. A position of 0, 0 is taken as not given and
            // replaced by the pointer's.
            POINT at{static_cast<SHORT>(LOWORD(wparam)), static_cast<SHORT>(HIWORD(wparam))};
            if (at.x == 0 && at.y == 0) {
                GetCursorPos(&at);
            }
            // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
            SetForegroundWindow(hwnd);
            // TPM_RETURNCMD makes the call return the chosen command instead of sending
            // WM_COMMAND. 0 means that the menu was closed without a choice.
            const UINT chosen = TrackPopupMenuEx(tray_->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                 at.x, at.y, hwnd, nullptr);
            // Windows asks for a message to the owner after a notification icon's menu; without it
            // the next opening of the menu may close at once.
            PostMessageW(hwnd, WM_NULL, 0, 0);
            // The open menu runs its own message loop, in which posted work goes on, so the tray
            // is tested again. Commands count from 1: choice 3 is menu[2].
            if (chosen != 0 && tray_ && chosen <= tray_->spec.menu.size() && tray_->spec.on_menu) {
                auto handler = tray_->spec.on_menu;
                handler(tray_->spec.menu[chosen - 1].id);
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// --- windows ---------------------------------------------------------------------------------------------

DWORD style_of(const WindowSpec& spec) {
    // WS_CLIPCHILDREN keeps the host window from painting over the area of the webview's child
    // window.
    DWORD style = WS_CLIPCHILDREN;
    if (spec.decorations) {
        style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
        if (spec.resizable) {
            style |= WS_THICKFRAME;
        }
        // With a frame, a window of fixed size gets no maximise box even if maximizable is set.
        // The frameless branch below takes maximizable by itself.
        if (spec.maximizable && spec.resizable) {
            style |= WS_MAXIMIZEBOX;
        }
        if (spec.minimizable) {
            style |= WS_MINIMIZEBOX;
        }
    } else {
        // Frameless, but a window the taskbar, Alt+Tab and the system menu know.
        style |= WS_POPUP | WS_SYSMENU;
        if (spec.resizable) {
            style |= WS_THICKFRAME;
        }
        if (spec.minimizable) {
            style |= WS_MINIMIZEBOX;
        }
        if (spec.maximizable) {
            style |= WS_MAXIMIZEBOX;
        }
    }
    return style;
}

DWORD extended_style_of(const WindowSpec& spec) {
    DWORD style = 0;
    // The two styles pull in opposite directions: a tool window stays off the taskbar and out of
    // Alt+Tab, while WS_EX_APPWINDOW asks for a taskbar button. apply_skip_taskbar swaps the same
    // pair later.
    if (spec.skip_taskbar) {
        style |= WS_EX_TOOLWINDOW;
    } else {
        style |= WS_EX_APPWINDOW;
    }
    if (spec.always_on_top) {
        style |= WS_EX_TOPMOST;
    }
    if (spec.transparent) {
        // The webview draws straight into the composition: what it leaves clear shows the desktop.
        style |= WS_EX_NOREDIRECTIONBITMAP;
    }
    return style;
}

// Creates the native window hidden, sizes and places it, enters it in windows_, and only then
// shows it and asks for its webview. Runs on the loop thread. A failure leaves no entry behind.
// The returned pointer is valid until the window is disposed of.
Result<NativeWindow*> Shell::build_window(WindowSpec spec) {
    if (spec.label.empty()) {
        return fail(std::string("a window needs a label"));
    }
    if (windows_.contains(spec.label)) {
        return fail("the label " + spec.label + " is in use");
    }
    auto w = std::make_unique<NativeWindow>();
    w->shell = this;
    w->label = spec.label;
    w->min_size = spec.min_size;
    w->minimizable = spec.minimizable;
    w->skip_taskbar = spec.skip_taskbar;
    w->secret = make_view_secret();
    // The fields above had to be copied before the specification moves into the window; from here
    // on `s` refers to the stored one.
    w->spec = std::move(spec);
    const WindowSpec& s = w->spec;
    const DWORD style = style_of(s);
    const DWORD ex_style = extended_style_of(s);
    // The window object goes along as the creation parameter, which WM_NCCREATE stores in the user
    // data. The size given here is provisional: the real one depends on the DPI, which can be
    // asked for once the window exists.
    const HWND hwnd =
        CreateWindowExW(ex_style, window_class, wide(s.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), w.get());
    if (hwnd == nullptr) {
        return fail("the desktop refused the window " + s.label + " (error " +
                    std::to_string(GetLastError()) + ")");
    }
    w->hwnd = hwnd;
    if (!s.shadow && !s.decorations) {
        SetClassLongPtrW(hwnd, GCL_STYLE,
                         GetClassLongPtrW(hwnd, GCL_STYLE) & ~static_cast<LONG_PTR>(CS_DROPSHADOW));
    }
    if (s.size) {
        apply_inner_size(*w, *s.size);
    } else {
        // The default of 800 by 600 is logical and describes the client area, like a given size.
        apply_inner_size(*w, Size{800, 600});
    }
    if (s.position) {
        const double scale = scale_of(hwnd);
        SetWindowPos(hwnd, nullptr, static_cast<int>(s.position->x * scale),
                     static_cast<int>(s.position->y * scale), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Comes after the sizing, since centring needs the final outer size. It overrides a position
    // that was given as well.
    if (s.center) {
        center_on_primary(*w);
    }
    NativeWindow* raw = w.get();
    // Entered before the window is shown, so that handlers called for the events of ShowWindow can
    // find the window by its label.
    windows_.emplace(raw->label, std::move(w));
    if (raw->spec.visible) {
        ShowWindow(hwnd, raw->spec.maximised ? SW_SHOWMAXIMIZED : SW_SHOW);
    } else if (raw->spec.maximised) {
        // Hidden, but restored as maximised when shown.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        GetWindowPlacement(hwnd, &placement);
        placement.showCmd = SW_HIDE;
        placement.flags |= WPF_RESTORETOMAXIMIZED;
        SetWindowPlacement(hwnd, &placement);
    }
    // Comes last because the completion callbacks look the label up in windows_ and would
    // otherwise take the window for one that has gone.
    start_webview(*raw);
    return raw;
}

// Turns a wanted client size into an outer size. It scales the size, lets AdjustWindowRectExForDpi
// add the frame that the window's current styles have, and applies the result. At 144 dpi, 800 by
// 600 becomes a client area of 1200 by 900 pixels. The adjusted rectangle may start at negative
// coordinates, so width and height are taken as differences.
void Shell::apply_inner_size(NativeWindow& w, Size logical) {
    const UINT dpi = GetDpiForWindow(w.hwnd);
    const double scale = dpi / 96.0;
    RECT r{0, 0, static_cast<LONG>(logical.width * scale), static_cast<LONG>(logical.height * scale)};
    AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE)), dpi);
    SetWindowPos(w.hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Shell::center_on_primary(NativeWindow& w) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    RECT r{};
    GetWindowRect(w.hwnd, &r);
    const RECT& area = info.rcWork;
    // Centres within the work area, which leaves out the taskbar. With an area from 0 to 1920 and
    // a window 1200 wide, x is 0 + (1920 - 1200) / 2 = 360. area.left is added because a taskbar
    // on the left moves the start of the area.
    const LONG x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
    const LONG y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
    SetWindowPos(w.hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Shell::apply_skip_taskbar(NativeWindow& w, bool on) {
    w.skip_taskbar = on;
    const bool visible = IsWindowVisible(w.hwnd) != 0;
    // The taskbar reads the style when a window is shown, so a visible window is shown again.
    if (visible) {
        ShowWindow(w.hwnd, SW_HIDE);
    }
    LONG_PTR ex = GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE);
    ex = on ? ((ex | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW))
            : ((ex | WS_EX_APPWINDOW) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
    SetWindowLongPtrW(w.hwnd, GWL_EXSTYLE, ex);
    if (visible) {
        // Shown without activation, so that changing the flag does not pull the focus to this
        // window.
        ShowWindow(w.hwnd, SW_SHOWNOACTIVATE);
    }
}

// Ends a window for good. The entry leaves the map first, so callbacks set off by the later steps
// no longer find the label. Then a waiting opener is released, the webview closed, the native
// window destroyed and the event sent. An unknown label is ignored, so a second call does nothing.
void Shell::dispose(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    // The local takes over ownership, so the object lives until the end of this function although
    // its entry is gone.
    std::unique_ptr<NativeWindow> w = std::move(it->second);
    windows_.erase(it);
    if (w->opener_deferral) {
        w->opener_deferral->Complete();
    }
    if (w->controller) {
        w->controller->Close();
    }
    // Cuts the native window off from the object, so that the messages DestroyWindow sends do not
    // reach window_message for a window that is no longer listed.
    SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(w->hwnd);
    if (auto icon = overlay_icons_.find(label); icon != overlay_icons_.end()) {
        DestroyIcon(icon->second);
        overlay_icons_.erase(icon);
    }
    // Sent last, when the label is free again: a handler may create a new window under it.
    emit(label, WindowEvent::Kind::destroyed);
}

LRESULT Shell::window_message(NativeWindow& w, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            request_close(w);  // may free `w`
            return 0;
        // build_window sizes the window before entering it in windows_, so a resized event can
        // name a label that the shell does not list yet.
        case WM_SIZE:
            fit_webview(w);
            emit(w.label, WindowEvent::Kind::resized);
            return 0;
        case WM_MOVE:
            // The webview places its pop-ups, such as drop-down lists, by screen position and
            // cannot see by itself that the parent has moved.
            if (w.controller) {
                w.controller->NotifyParentWindowPositionChanged();
            }
            emit(w.label, WindowEvent::Kind::moved);
            return 0;
        case WM_ACTIVATE:
            // Keyboard focus lives in the engine's process: activation is what tells focus.
            if (LOWORD(wparam) != WA_INACTIVE) {
                if (w.controller) {
                    w.controller->MoveFocus(move_focus_programmatic);
                }
                emit(w.label, WindowEvent::Kind::focused);
            } else {
                emit(w.label, WindowEvent::Kind::unfocused);
            }
            return 0;
        case WM_GETMINMAXINFO:
            // Without a minimum the system's own limits stay as they are. With one, a width of 400
            // at 144 dpi asks for 600 client pixels plus the frame.
            if (w.min_size) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                const UINT dpi = GetDpiForWindow(w.hwnd);
                RECT r{0, 0, static_cast<LONG>(w.min_size->width * dpi / 96.0),
                       static_cast<LONG>(w.min_size->height * dpi / 96.0)};
                AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_STYLE)), FALSE,
                                         static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE)), dpi);
                info->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
            }
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The suggested rectangle keeps the window's apparent size on the new monitor. The
            // resize brings a WM_SIZE, which fits the webview.
            SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command itself, so they are masked off
            // before the comparison. minimise() calls ShowWindow, which does not pass through
            // here, so it works even on a window marked as not minimizable.
            if ((wparam & 0xfff0) == SC_MINIMIZE && !w.minimizable) {
                return 0;
            }
            break;
        case WM_NCCALCSIZE:
            break;
        default:
            break;
    }
    return DefWindowProcW(w.hwnd, message, wparam, lparam);
}

// --- webviews --------------------------------------------------------------------------------------------

void Shell::start_webview(NativeWindow& w) {
    // Called once for a new window and again by environment_ready for those that waited. With an
    // environment it asks for the controller at once; after a failed environment the window stays
    // without a webview; otherwise the label waits, and the first caller also requests the
    // environment.
    if (environment_) {
        // The callback keeps the label, not the window: the controller may come after the window
        // has gone, which controller_ready checks.
        const std::string label = w.label;
        const HRESULT hr = environment_->CreateCoreWebView2Controller(
            w.hwnd,
            make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                          ICoreWebView2Controller*>([this, label](HRESULT result,
                                                                  ICoreWebView2Controller* controller) {
                controller_ready(label, result, controller);
                return S_OK;
            }).get());
        if (FAILED(hr)) {
            std::fputs(
                (hresult_text("[window_shell] the webview of " + label + " could not be made", hr) + "\n")
                    .c_str(),
                stderr);
        }
        return;
    }
    if (environment_error_) {
        return;
    }
    // Queued before the request, because a request that fails at once calls environment_ready
    // below, which expects the waiting labels in the list.
    waiting_for_environment_.push_back(w.label);
    if (environment_requested_) {
        return;
    }
    environment_requested_ = true;
    // The first window fixes the engine's settings for the run: one environment per process.
    const WebviewSpec& spec = w.spec.webview;
    auto options =
        ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(wide(spec.browser_arguments)));
    // Held in a local so that the pointer passed below stays valid during the call. An empty
    // folder is passed as null, which leaves the choice to WebView2.
    const std::wstring data_folder = spec.data_folder.empty() ? std::wstring() : spec.data_folder.wstring();
    const HRESULT hr = loader_.create(
        nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), options.get(),
        make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                      ICoreWebView2Environment*>([this](HRESULT result,
                                                        ICoreWebView2Environment* environment) {
            environment_ready(result, environment);
            return S_OK;
        }).get());
    if (FAILED(hr)) {
        // A request refused at once brings no callback, so the outcome is recorded here the same
        // way as a late failure.
        environment_ready(hr, nullptr);
    }
}

void Shell::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        // Remembered for the run: start_webview sees it and does not ask again. The waiting
        // windows stay open without a webview.
        environment_error_ = hresult_text("the WebView2 environment could not be made", result);
        std::fputs(("[window_shell] " + *environment_error_ + "\n").c_str(), stderr);
        waiting_for_environment_.clear();
        return;
    }
    // The runtime owns the pointer it passes to a callback, so the shell needs a reference of its
    // own to use it later.
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    // The list moves into a temporary that lives as long as the loop, so the member is empty
    // before the first window starts and the walk cannot be disturbed.
    for (const std::string& label : std::exchange(waiting_for_environment_, {})) {
        if (NativeWindow* w = find(label)) {
            start_webview(*w);
        }
    }
}

// Takes a window from an empty frame to a working page: it stores the controller and view,
// connects the events, fits the webview to the window, hands the view to an opener or loads the
// first page, then runs the queued requests and on_ready.
void Shell::controller_ready(const std::string& label, HRESULT result, ICoreWebView2Controller* controller) {
    NativeWindow* w = find(label);
    if (w == nullptr) {
        if (controller != nullptr) {
            controller->Close();  // the window went before its webview came
        }
        return;
    }
    if (FAILED(result) || controller == nullptr) {
        const std::string error = hresult_text("the webview of " + label + " could not be made", result);
        std::fputs(("[window_shell] " + error + "\n").c_str(), stderr);
        if (w->opener_deferral) {
            // A page's new window without its webview is refused, and goes.
            if (w->opener_args) {
                std::exchange(w->opener_args, {})->put_Handled(TRUE);
            }
            std::exchange(w->opener_deferral, {})->Complete();
            // Moved out first, because dispose frees the window that holds it.
            auto on_failed = std::exchange(w->on_open_failed, {});
            dispose(label);
            if (on_failed) {
                on_failed(error);
            }
        }
        return;
    }
    w->controller = ComPtr<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller->get_CoreWebView2(w->view.put())) || !w->view) {
        w->controller.reset();
        return;
    }
    // Comes before the first navigation; otherwise the injected script would not be in the first
    // document and the early events would go unheard.
    connect_view(*w);
    fit_webview(*w);
    // A hidden window's webview stays visible to the engine, or its page may never draw.
    controller->put_IsVisible(TRUE);
    if (w->opener_args) {
        // The page that asked for this window receives it now; it then loads what the page opened.
        w->opener_args->put_NewWindow(w->view.get());
        w->opener_args->put_Handled(TRUE);
        w->opener_args.reset();
        if (w->opener_deferral) {
            std::exchange(w->opener_deferral, {})->Complete();
        }
    } else if (!w->spec.webview.url.empty()) {
        w->view->Navigate(wide(w->spec.webview.url).c_str());
    }
    // Set before the queue runs, so that a request made by a queued action runs at once instead of
    // joining a list that has already been taken.
    w->ready = true;
    for (auto& act : std::exchange(w->queued, {})) {
        // An earlier queued action may have disposed of the window, after which `w` points to
        // freed memory.
        if (find(label) == nullptr) {
            return;
        }
        act(*w);
    }
    if (w->spec.handlers.on_ready) {
        auto handler = w->spec.handlers.on_ready;
        handler(label);
    }
}

// Applies the settings, adds the injected script and subscribes to the view's events. The event
// handlers capture the label instead of the window and look it up when they run, since the
// application may dispose of the window from within one of its own handlers.
void Shell::connect_view(NativeWindow& host) {
    ICoreWebView2* view = host.view.get();
    const std::string label = host.label;
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(host.spec.webview.devtools ? TRUE : FALSE);
        if (!host.spec.webview.user_agent.empty()) {
            // The user agent belongs to a later settings interface; a runtime without it keeps its
            // own text.
            if (auto settings2 = settings.as<ICoreWebView2Settings2>()) {
                settings2->put_UserAgent(wide(host.spec.webview.user_agent).c_str());
            }
        }
    }
    if (host.spec.webview.transparent_background || host.spec.transparent) {
        if (auto controller2 = host.controller.as<ICoreWebView2Controller2>()) {
            controller2->put_DefaultBackgroundColor(Colour{0, 0, 0, 0});
        }
    }
    const std::string script = wrap_injected_script(host.spec.webview.injected_script, label, host.secret,
                                                    PageHostEngine{std::string(message_target), ""});
    if (!script.empty()) {
        // The runtime runs this in new documents before their own scripts, so it need not be added
        // again after a navigation.
        view->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), nullptr);
    }
    // Receives the registration numbers, which would be needed to unsubscribe. The handlers stay
    // for the life of the view, so one variable serves for them all.
    EventToken token;
    // Shared by the main frame and the child frames. It builds a request, asks on_navigation, and
    // then cancels the navigation or, for the main frame, records the address and reports the
    // start. Without a handler the navigation goes ahead. `frame` is 0 for the main frame.
    auto navigation = [this, label](bool main_frame, std::uint64_t frame,
                                    ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        NativeWindow* w = find(label);
        if (w == nullptr || args == nullptr) {
            return S_OK;
        }
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) {
            return E_FAIL;
        }
        NavigationRequest request{label, take_string(uri), main_frame, false, frame};
        BOOL redirected = FALSE;
        if (SUCCEEDED(args->get_IsRedirected(&redirected))) {
            request.redirect = redirected != FALSE;
        }
        NavigationVerdict verdict = NavigationVerdict::allow;
        if (w->spec.handlers.on_navigation) {
            auto handler = w->spec.handlers.on_navigation;
            verdict = handler(request);
        }
        if (verdict == NavigationVerdict::cancel) {
            args->put_Cancel(TRUE);
        } else if (main_frame) {
            // The handler may have disposed of the window, so the pointer from before the call
            // cannot be used; the lookup is repeated.
            w = find(label);
            if (w != nullptr) {
                w->loading_url = request.url;
                report_load(*w, PageLoad::Phase::started, {});
            }
        }
        return S_OK;
    };
    view->add_NavigationStarting(
        make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                      ICoreWebView2NavigationStartingEventArgs*>(
            [navigation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return navigation(true, 0, args);
            })
            .get(),
        &token);
    // Frames report their navigations through their own objects where the runtime has them, each under a
    // number of its own.
    if (auto view4 = host.view.as<ICoreWebView2_4>()) {
        // Shared by the copies of the handler below. The increment comes before the use, so the
        // first frame gets 1 and 0 is left for the main frame.
        auto frames = std::make_shared<std::uint64_t>(0);
        view4->add_FrameCreated(
            make_callback<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*,
                          ICoreWebView2FrameCreatedEventArgs*>(
                [navigation, frames](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                    ComPtr<ICoreWebView2Frame> frame;
                    if (args == nullptr || FAILED(args->get_Frame(frame.put())) || !frame) {
                        return E_FAIL;
                    }
                    if (auto frame2 = frame.as<ICoreWebView2Frame2>()) {
                        const std::uint64_t number = ++*frames;
                        EventToken frame_token;
                        frame2->add_NavigationStarting(
                            make_callback<ICoreWebView2FrameNavigationStartingEventHandler,
                                          ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs*>(
                                [navigation, number](ICoreWebView2Frame*,
                                                     ICoreWebView2NavigationStartingEventArgs* a) {
                                    return navigation(false, number, a);
                                })
                                .get(),
                            &frame_token);
                    }
                    return S_OK;
                })
                .get(),
            &token);
    } else {
        // Without frame objects the view raises one event for its frames, which cannot be told
        // apart and share the number 0.
        view->add_FrameNavigationStarting(
            make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationStartingEventArgs*>(
                [navigation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    return navigation(false, 0, args);
                })
                .get(),
            &token);
    }
    // When content starts to load, the view's source is already the new document's address. Taking
    // it here gives messages that the page sends before its load has finished the right sender
    // address.
    view->add_ContentLoading(
        make_callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                      ICoreWebView2ContentLoadingEventArgs*>(
            [this, label](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                NativeWindow* w = find(label);
                LPWSTR source = nullptr;
                if (w != nullptr && sender != nullptr && SUCCEEDED(sender->get_Source(&source))) {
                    w->committed_url = take_string(source);
                }
                return S_OK;
            })
            .get(),
        &token);
    view->add_NavigationCompleted(
        make_callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                      ICoreWebView2NavigationCompletedEventArgs*>(
            [this, label](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                NativeWindow* w = find(label);
                if (w == nullptr || args == nullptr) {
                    return S_OK;
                }
                BOOL success = FALSE;
                // Stays at unknown if the status cannot be read, so such a failure is not mistaken
                // for a cancelled load.
                WebErrorStatus status = web_error_unknown;
                args->get_IsSuccess(&success);
                args->get_WebErrorStatus(&status);
                LPWSTR source = nullptr;
                if (sender != nullptr && SUCCEEDED(sender->get_Source(&source))) {
                    // Taken whether or not the load succeeded, because the string has to be freed.
                    // Only a success updates the committed address here.
                    const std::string url = take_string(source);
                    if (success) {
                        w->committed_url = url;
                    }
                }
                LoadResult result;
                result.succeeded = success != FALSE;
                // A navigation that was cancelled, for example by on_navigation, also ends with
                // this event, as a failure with its own status. The flag lets the application tell
                // it from a real error.
                result.cancelled = !success && status == web_error_operation_canceled;
                result.error_code = success ? 0 : status;
                if (!success) {
                    result.error_text =
                        "the page failed to load (web error status " + std::to_string(status) + ")";
                }
                report_load(*w, PageLoad::Phase::finished, result);
                return S_OK;
            })
            .get(),
        &token);
    view->add_WebMessageReceived(
        make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                      ICoreWebView2WebMessageReceivedEventArgs*>(
            [this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                NativeWindow* w = find(label);
                if (w == nullptr || args == nullptr) {
                    return S_OK;
                }
                LPWSTR text = nullptr;
                if (FAILED(args->TryGetWebMessageAsString(&text))) {
                    return S_OK;  // not a text message: nothing of ours
                }
                const std::string raw = take_string(text);
                LPWSTR source = nullptr;
                std::string source_url;
                // The address the runtime gives for the sending document. sender_of passes it on
                // beside the committed address, as the two can differ while a navigation is under
                // way.
                if (SUCCEEDED(args->get_Source(&source))) {
                    source_url = take_string(source);
                }
                handle_message(*w, raw, source_url);
                return S_OK;
            })
            .get(),
        &token);
    view->add_PermissionRequested(
        make_callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                      ICoreWebView2PermissionRequestedEventArgs*>(
            [this, label](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                NativeWindow* w = find(label);
                if (w == nullptr || args == nullptr) {
                    return S_OK;
                }
                webview2::PermissionKind kind = permission_unknown;
                LPWSTR uri = nullptr;
                if (FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(&uri))) {
                    return E_FAIL;
                }
                PermissionRequest request{label, {}, take_string(uri)};
                switch (kind) {
                    case permission_camera:
                        request.kinds.push_back(window_shell::PermissionKind::camera);
                        break;
                    case permission_microphone:
                        request.kinds.push_back(window_shell::PermissionKind::microphone);
                        break;
                    case permission_geolocation:
                        request.kinds.push_back(window_shell::PermissionKind::geolocation);
                        break;
                    case permission_notifications:
                        request.kinds.push_back(window_shell::PermissionKind::notifications);
                        break;
                    case permission_clipboard_read:
                        request.kinds.push_back(window_shell::PermissionKind::clipboard_read);
                        break;
                    default:
                        // Kinds without a counterpart are passed on as other, so the application
                        // is still asked about them.
                        request.kinds.push_back(window_shell::PermissionKind::other);
                        break;
                }
                // An empty address is replaced by the committed one, so that the handler has
                // something to decide by.
                if (request.url.empty()) {
                    request.url = w->committed_url;
                }
                if (!w->spec.handlers.on_permission) {
                    return S_OK;  // the state stays default: the runtime answers as it would anywhere
                }
                auto handler = w->spec.handlers.on_permission;
                const PermissionVerdict verdict = handler(request);
                return args->put_State(verdict == PermissionVerdict::allow ? permission_allow
                                                                           : permission_deny);
            })
            .get(),
        &token);
    view->add_NewWindowRequested(
        make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                      ICoreWebView2NewWindowRequestedEventArgs*>(
            [this, label](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                if (NativeWindow* w = find(label); w != nullptr && args != nullptr) {
                    handle_new_window(*w, args);
                }
                return S_OK;
            })
            .get(),
        &token);
    view->add_WindowCloseRequested(
        make_callback<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*,
                      IUnknown*>([this, label](ICoreWebView2*, IUnknown*) -> HRESULT {
            // The page called window.close(): asked like the close box, from the loop's next turn so
            // that the engine's callback has returned before the window may go.
            post([this, label] {
                NativeWindow* w = find(label);
                if (w == nullptr) {
                    return;
                }
                if (w->spec.handlers.on_page_close) {
                    auto handler = w->spec.handlers.on_page_close;
                    // Two questions in a row: false from on_page_close settles the matter and the
                    // window stays. Otherwise request_close still asks the general handler, which
                    // may keep the window too.
                    if (!handler(label)) {
                        return;
                    }
                    // Looked up again, since the handler may have disposed of the window itself.
                    w = find(label);
                }
                if (w != nullptr) {
                    request_close(*w);
                }
            });
            return S_OK;
        }).get(),
        &token);
}

void Shell::report_load(NativeWindow& w, PageLoad::Phase phase, LoadResult result) {
    if (!w.spec.handlers.on_page_load) {
        return;
    }
    PageLoad load{w.label, phase, phase == PageLoad::Phase::started ? w.loading_url : w.committed_url,
                  std::move(result)};
    // A first load that fails before anything was committed has no committed address; the one that
    // was being loaded is reported instead.
    if (phase == PageLoad::Phase::finished && load.url.empty()) {
        load.url = w.loading_url;
    }
    auto handler = w.spec.handlers.on_page_load;
    handler(load);
}

MessageSender Shell::sender_of(const NativeWindow& w, bool proven, const std::string& source) const {
    // The top-level message event carries the top document's messages only; frames post to their own.
    return MessageSender{w.label, proven, true, w.committed_url, source};
}

// The upload framing inside a proven channel: the secret, this marker, then a JSON header line and the
// body in base64. A page's own host.post text never starts with the secret followed by this marker.
constexpr std::string_view upload_marker = ";upload;";

// Sorts what the page sends. Text made of the secret, the marker and a payload is an upload. The
// rest goes to on_message, with read_page_message deciding whether it counts as proven. Text that
// is not proven is delivered as well, so the handler has to look at that flag before acting on a
// message.
void Shell::handle_message(NativeWindow& w, const std::string& raw, const std::string& source) {
    // The length is tested first, so that both substr calls stay in range and some payload
    // remains. The marker has 8 characters, so with a secret of 32 the text needs at least 41.
    if (raw.size() > w.secret.size() + upload_marker.size() &&
        secret_matches(std::string_view(raw).substr(0, w.secret.size()), w.secret) &&
        std::string_view(raw).substr(w.secret.size(), upload_marker.size()) == upload_marker) {
        handle_upload(w, std::string_view(raw).substr(w.secret.size() + upload_marker.size()), source);
        return;
    }
    if (!w.spec.handlers.on_message) {
        return;
    }
    const PageMessage message = read_page_message(raw, w.secret);
    ScriptMessage delivered{sender_of(w, message.proven, source), std::string(message.text)};
    auto handler = w.spec.handlers.on_message;
    handler(delivered);
}

// Reads the header line, decodes the body and passes the request to on_upload with a responder.
// The answer travels back as a JSON message that names the upload's number and document, so the
// page can match it even when answers come late or in another order.
void Shell::handle_upload(NativeWindow& host, std::string_view payload, const std::string& source) {
    // The first newline ends the header. A payload with the header {"id":3}, a newline and AQ== is
    // upload 3 with a body of one byte, 1.
    const std::size_t line_end = payload.find('\n');
    if (line_end == std::string_view::npos) {
        return;
    }
    // The last argument turns exceptions off: malformed text gives a discarded value, which
    // is_object then rejects.
    nlohmann::json head = nlohmann::json::parse(payload.substr(0, line_end), nullptr, false);
    // Without a number no answer could be addressed to the page, so such a message is dropped in
    // silence. Faults found further down are answered with a status.
    if (!head.is_object() || !head.contains("id") || !head["id"].is_number_integer()) {
        return;
    }
    const std::int64_t id = head["id"].get<std::int64_t>();
    // The page numbers its uploads from 1 in every document; the token tells the documents apart.
    std::string document;
    if (head.contains("document") && head["document"].is_string()) {
        document = head["document"].get<std::string>();
    }
    const std::string label = host.label;
    // Captures copies, since the answer may come long after this call. It goes through post, so a
    // responder may be called from another thread, and an answer for a window that has gone
    // meanwhile is dropped.
    auto reply = [this, label, id, document](UploadReply answer) {
        post([this, label, id, document, answer = std::move(answer)] {
            NativeWindow* w = find(label);
            if (w == nullptr || !w->view) {
                return;
            }
            nlohmann::json message = {{"zorviUpload", id},
                                      {"zorviDocument", document},
                                      {"status", answer.status},
                                      {"text", answer.body}};
            w->view->PostWebMessageAsJson(wide(message.dump()).c_str());
        });
    };
    auto body = base64::decode_strict(payload.substr(line_end + 1));
    if (!body) {
        reply(UploadReply{400, "text/plain", "the upload is not base64"});
        return;
    }
    if (!host.spec.handlers.on_upload) {
        reply(UploadReply{404, "text/plain", "no uploads here"});
        return;
    }
    UploadRequest request;
    request.sender = sender_of(host, true, source);
    if (head.contains("headers") && head["headers"].is_object()) {
        for (const auto& [name, value] : head["headers"].items()) {
            if (value.is_string()) {
                // Header names are compared without regard to case in HTTP, so they are stored in
                // lower case. Names that differ just in case fall together and the later one wins.
                std::string lower = name;
                // tolower is undefined for negative values, so the characters pass through
                // unsigned char.
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                request.headers[lower] = value.get<std::string>();
            }
        }
    }
    // Taken out before the request goes on, so the application's handler does not get to see this
    // header.
    request.headers.erase(std::string(secret_header));
    request.body.assign(body->begin(), body->end());
    // Answers once; a responder dropped unanswered answers 500.
    struct Once {
        std::function<void(UploadReply)> send;
        // Exchanged atomically, so when two threads answer at the same time one goes through and
        // the other is dropped.
        std::atomic<bool> done{false};
        // Runs when the last copy of the responder is gone. Without this answer the page's upload
        // would stay pending.
        ~Once() {
            if (!done.exchange(true)) {
                send(UploadReply{500, "text/plain", "the upload was not answered"});
            }
        }
    };
    // Shared, because std::function copies its captures: the copies of the responder must agree on
    // whether an answer was given.
    auto once = std::make_shared<Once>();
    once->send = reply;
    UploadResponder responder = [once](UploadReply answer) {
        if (!once->done.exchange(true)) {
            once->send(std::move(answer));
        }
    };
    auto handler = host.spec.handlers.on_upload;
    handler(std::move(request), std::move(responder));
}

// Lets the application decide about a window that a page wants to open. A refusal marks the
// request as handled. Otherwise a window is built and the request is held open with a deferral
// until controller_ready can give the opener its view.
void Shell::handle_new_window(NativeWindow& w, ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) {
        return;
    }
    NewWindowRequest request{w.label, take_string(uri), std::nullopt, std::nullopt};
    NewWindowAnswer answer;
    if (w.spec.handlers.on_new_window) {
        auto handler = w.spec.handlers.on_new_window;
        answer = handler(request);
    }
    if (!answer.create) {
        args->put_Handled(TRUE);  // refused: no window of the engine's own either
        return;
    }
    WindowSpec spec = *answer.create;
    spec.webview.url.clear();  // the engine loads the requested page into the new view itself
    ComPtr<ICoreWebView2Deferral> deferral;
    // The event would count as finished when this handler returns, but the new view comes later
    // through a callback; the deferral keeps the event open until then.
    if (FAILED(args->GetDeferral(deferral.put()))) {
        args->put_Handled(TRUE);
        return;
    }
    // The opener fields below are filled after build_window has asked for the controller. That
    // relies on WebView2 delivering the controller in a later turn of the loop, when
    // controller_ready finds them set.
    auto built = build_window(std::move(spec));
    if (!built) {
        args->put_Handled(TRUE);
        deferral->Complete();
        if (answer.on_failed) {
            answer.on_failed(built.error());
        }
        return;
    }
    (*built)->opener_args = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::share(args);
    (*built)->opener_deferral = std::move(deferral);
    (*built)->on_open_failed = std::move(answer.on_failed);
}

Result<void> Shell::evaluate_script(const std::string& label, const std::string& script,
                                    std::function<void(Result<std::string>)> on_result) {
    // Before the webview is ready the script waits in the queue, and on_result waits with it; the
    // returned success says just that the window exists.
    return with_view(label, [script, on_result = std::move(on_result)](NativeWindow& w) {
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done;
        if (on_result) {
            // The runtime gives the script's value as JSON, so the text abc arrives in quotes and
            // undefined as null. Without on_result no handler is made and the runtime gets a null
            // pointer.
            done = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
                [on_result](HRESULT result, LPCWSTR json) -> HRESULT {
                    if (FAILED(result)) {
                        on_result(fail(hresult_text("the script could not run", result)));
                    } else {
                        on_result(json != nullptr ? narrow(json) : std::string("null"));
                    }
                    return S_OK;
                });
        }
        const HRESULT hr = w.view->ExecuteScript(wide(script).c_str(), done.get());
        // A call refused at once brings no completion, so the error is reported here.
        if (FAILED(hr) && on_result) {
            on_result(fail(hresult_text("the script could not run", hr)));
        }
    });
}

// --- desktop geometry ------------------------------------------------------------------------------------

Result<std::vector<Monitor>> Shell::list_monitors() {
    std::vector<Monitor> out;
    // The callback captures nothing, as it has to convert to a plain function pointer, so the
    // vector travels through the LPARAM. TRUE continues the enumeration: a monitor that cannot be
    // queried is left out and the rest still listed.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (!GetMonitorInfoW(monitor, &info)) {
                return TRUE;
            }
            UINT dpi_x = 96, dpi_y = 96;
            // A monitor whose DPI cannot be read counts as 96 dpi, a scale of 1.0. The rectangles
            // are passed on in physical pixels with the scale beside them.
            if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
                dpi_x = 96;
            }
            auto rect = [](const RECT& r) {
                return Rect{static_cast<double>(r.left), static_cast<double>(r.top),
                            static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)};
            };
            reinterpret_cast<std::vector<Monitor>*>(data)->push_back(
                Monitor{rect(info.rcMonitor), rect(info.rcWork), dpi_x / 96.0,
                        (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    if (out.empty()) {
        return fail(std::string("the desktop has no monitors"));
    }
    return out;
}

Result<std::vector<std::string>> Shell::list_window_titles() {
    // A failed enumeration still gives the titles it reached.
    std::vector<std::string> out;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            if (!IsWindowVisible(hwnd)) {
                return TRUE;
            }
            const int length = GetWindowTextLengthW(hwnd);
            if (length <= 0) {
                return TRUE;
            }
            // One character more for the terminator that GetWindowTextW writes. The text is cut to
            // the length really read below, because the title may have changed since its length
            // was asked.
            std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
            const int read = GetWindowTextW(hwnd, title.data(), length + 1);
            if (read > 0) {
                title.resize(static_cast<std::size_t>(read));
                reinterpret_cast<std::vector<std::string>*>(data)->push_back(narrow(title));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// --- desktop services ------------------------------------------------------------------------------------

HICON icon_of(const Image& image) {
    // The pixel data has to be exactly four bytes per pixel: 16 by 16 needs 1024. The copy loop
    // below writes as many bytes as the data has, so a mismatch would run past the bitmap. The
    // sides are widened before the multiplication, which would overflow an int for large images.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top row first
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        // Swaps red and blue: the masks above put blue in the lowest byte, so the bytes 10 20 30
        // ff become 30 20 10 ff. The rows need no padding at 32 bits per pixel, so one index runs
        // through the whole picture.
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = image.rgba[i + 3];
    }
    // CreateIconIndirect requires a mask bitmap even though the transparency comes from the alpha
    // channel.
    HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // The icon has its own copies of both bitmaps, so these are deleted whether or not it was
    // made. The caller owns the icon and frees it with DestroyIcon.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

// Used by create_tray and again after Explorer has restarted, so it takes everything from tray_,
// which has to be set. The loop window and uID 1 together identify the icon; the destructor
// removes it by the same pair.
void Shell::add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = loop_window_;
    data.uID = 1;
    // Under version 4 the standard tooltip is suppressed unless NIF_SHOWTIP asks for it.
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (tray_->icon != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = tray_message;
    data.hIcon = tray_->icon;
    // Cut to one character less than the field holds, so that the terminator from the zeroed
    // structure stays in place.
    const std::wstring tip = wide(tray_->spec.tooltip).substr(0, std::size(data.szTip) - 1);
    std::copy(tip.begin(), tip.end(), data.szTip);
    // A desktop without a notification area is no failure: the icon simply shows nowhere.
    if (Shell_NotifyIconW(NIM_ADD, &data)) {
        // The version belongs to the icon just added, so it is set after each NIM_ADD.
        // loop_message reads its parameters in the layout of version 4.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
}

Result<void> Shell::create_tray(TraySpec spec) {
    return call<void>([this, spec = std::move(spec)]() mutable -> Result<void> {
        if (tray_) {
            return fail(std::string("a tray icon exists already"));
        }
        auto tray = std::make_unique<Tray>();
        // The icon from the specification comes first, then the shell's default. With neither, the
        // tray entry is added without an image.
        const std::optional<Image>& image = spec.icon ? spec.icon : options_.default_icon;
        if (image) {
            tray->icon = icon_of(*image);
            if (tray->icon == nullptr) {
                return fail(std::string("the tray icon could not be made"));
            }
        }
        if (!spec.menu.empty()) {
            tray->menu = CreatePopupMenu();
            if (tray->menu == nullptr) {
                return fail(std::string("the tray menu could not be made"));
            }
            // Counted from 1, because TrackPopupMenuEx returns 0 for no choice. Greyed items take
            // a number too, so command minus 1 is the index in the menu list.
            UINT command = 1;
            for (const MenuItem& item : spec.menu) {
                AppendMenuW(tray->menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), command++,
                            wide(item.text).c_str());
            }
        }
        // Moved after the icon and the menu have been read from it. tray_ is set before
        // add_tray_icon, which reads from it.
        tray->spec = std::move(spec);
        tray_ = std::move(tray);
        add_tray_icon();
        return {};
    });
}

PCWSTR dialog_icon(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::information:
            return TD_INFORMATION_ICON;
        case DialogIcon::warning:
            return TD_WARNING_ICON;
        case DialogIcon::error:
            return TD_ERROR_ICON;
        case DialogIcon::none:
            break;
    }
    return nullptr;
}

// Button i has the identifier 1000 + i; anything below is the dialog being cancelled.
constexpr int first_button_id = 1000;

std::size_t Shell::show_task_dialog(const TaskDialogSpec& spec, const std::optional<std::string>& owner) {
    // The dialog blocks its caller until it is answered, so on the loop thread it is not shown and
    // the result is that of a cancelled one.
    if (on_loop_thread()) {
        return spec.cancel_result;
    }
    const HWND owner_hwnd = owner_window(owner);
    // The dialog's configuration holds bare pointers, so these strings and the two vectors have to
    // live until the call has returned.
    const std::wstring title = wide(spec.title);
    const std::wstring heading = wide(spec.heading);
    const std::wstring text = spec.text ? wide(*spec.text) : std::wstring();
    std::vector<std::wstring> labels;
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (const std::string& b : spec.buttons) {
        labels.push_back(wide(b));
    }
    // A second pass, after the labels are complete: a growing vector moves its strings, and with
    // short ones the characters move too, so pointers taken earlier would dangle.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        buttons.push_back(TASKDIALOG_BUTTON{first_button_id + static_cast<int>(i), labels[i].c_str()});
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner_hwnd;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainInstruction = heading.c_str();
    config.pszContent = spec.text ? text.c_str() : nullptr;
    config.pszMainIcon = dialog_icon(spec.icon);
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.empty() ? nullptr : buttons.data();
    // An index out of range leaves the field at 0, which makes the first button the default.
    if (spec.default_button < buttons.size()) {
        config.nDefaultButton = first_button_id + static_cast<int>(spec.default_button);
    }
    int pressed = 0;
    const HRESULT hr = TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    // Escape and the close box give the system's number 2 for cancel, which lies below 1000. A
    // dialog without buttons of its own shows OK, number 1, and counts as cancelled too. A press
    // of 1002 is button 2.
    if (FAILED(hr) || pressed < first_button_id ||
        pressed >= first_button_id + static_cast<int>(buttons.size())) {
        return spec.cancel_result;
    }
    return static_cast<std::size_t>(pressed - first_button_id);
}

Result<std::optional<std::filesystem::path>> Shell::pick_folder(const std::optional<std::string>& owner) {
    if (on_loop_thread()) {
        return fail(std::string("the folder picker cannot be shown on the event-loop thread"));
    }
    const HWND owner_hwnd = owner_window(owner);
    // The picker needs an apartment-threaded COM on the calling thread. If the thread already runs
    // under the other model, this fails, the existing state is used, and the flag below keeps it
    // from being uninitialised here.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool uninit = SUCCEEDED(init);
    auto done = [uninit](auto result) {
        if (uninit) {
            CoUninitialize();
        }
        return result;
    };
    Result<std::optional<std::filesystem::path>> result = std::optional<std::filesystem::path>();
    {
        ComPtr<IFileOpenDialog> dialog;
        HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
        if (FAILED(hr)) {
            return done(Result<std::optional<std::filesystem::path>>(
                fail(hresult_text("the folder picker could not be made", hr))));
        }
        FILEOPENDIALOGOPTIONS options = 0;
        if (FAILED(dialog->GetOptions(&options))) {
            options = 0;
        }
        // SetOptions replaces the whole set, so the dialog's defaults are read first and folder
        // picking is added to them.
        dialog->SetOptions(options | FOS_PICKFOLDERS);
        hr = dialog->Show(owner_hwnd);
        // A cancelled dialog is no error: the result is a success that holds no path.
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
            return done(result);
        }
        if (FAILED(hr)) {
            return done(Result<std::optional<std::filesystem::path>>(
                fail(hresult_text("the folder picker could not be shown", hr))));
        }
        ComPtr<IShellItem> item;
        LPWSTR path = nullptr;
        // A folder that exists only in the shell's namespace has no file system path, and
        // GetDisplayName fails for it.
        if (FAILED(dialog->GetResult(item.put())) || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            return done(Result<std::optional<std::filesystem::path>>(
                fail(std::string("the chosen folder has no path"))));
        }
        result = std::optional<std::filesystem::path>(std::filesystem::path(std::wstring(path)));
        CoTaskMemFree(path);
    }
    return done(result);
}

Result<void> Shell::show_notification(Notification notification) {
    if (!toasts_) {
        return fail(std::string("this desktop has no notifications"));
    }
    // Copied before the notification moves into the work below. The click is passed on through
    // post, so the application's callback runs on the loop thread.
    auto on_activated = notification.on_activated;
    std::function<void()> activated;
    if (on_activated) {
        activated = [this, on_activated] { post(on_activated); };
    }
    return call<void>([this, notification = std::move(notification), activated]() -> Result<void> {
        return toasts_->show(notification.toast_document, activated);
    });
}

Result<void> Shell::set_overlay_icon(const std::string& label,
                                     const std::optional<std::filesystem::path>& icon) {
    return call<void>([this, label, icon]() -> Result<void> {
        NativeWindow* w = find(label);
        if (w == nullptr) {
            return fail(no_window(label));
        }
        // Made at the first use and kept for later calls. A failure resets the pointer, so the
        // next call tries again.
        if (!taskbar_) {
            HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                          reinterpret_cast<void**>(taskbar_.put()));
            if (FAILED(hr) || !taskbar_ || FAILED(taskbar_->HrInit())) {
                taskbar_.reset();
                return fail(hresult_text("this desktop has no taskbar overlay icons", hr));
            }
        }
        // A file that cannot be read as an icon clears the mark rather than leaving an earlier one on.
        HICON loaded = nullptr;
        if (icon) {
            loaded = static_cast<HICON>(LoadImageW(nullptr, icon->wstring().c_str(), IMAGE_ICON, 0, 0,
                                                   LR_LOADFROMFILE | LR_DEFAULTSIZE));
        }
        // The new icon, or null to clear the mark, is set before the old one is destroyed, so the
        // taskbar is not left with a handle that has gone.
        const HRESULT hr = taskbar_->SetOverlayIcon(w->hwnd, loaded, L"");
        if (auto old = overlay_icons_.find(label); old != overlay_icons_.end()) {
            DestroyIcon(old->second);
            overlay_icons_.erase(old);
        }
        if (loaded != nullptr) {
            // Kept even if the taskbar refused it, so that the handle is still destroyed later.
            overlay_icons_[label] = loaded;
        }
        if (FAILED(hr)) {
            return fail(hresult_text("the taskbar refused the overlay icon", hr));
        }
        return {};
    });
}

void Shell::open_external(const std::string& url, std::function<void(Result<void>)> on_done) {
    // The opener may take its time (it may start a browser), so it never runs on the loop thread.
    std::thread([this, url, on_done = std::move(on_done)] {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const auto code = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (SUCCEEDED(init)) {
            CoUninitialize();
        }
        if (on_done) {
            Result<void> result;
            // ShellExecuteW reports success with a value above 32; lower ones are error codes.
            if (code <= 32) {
                result = fail("the desktop could not open the link (code " + std::to_string(code) + ")");
            }
            // The result is delivered on the loop thread. Once the loop has ended, post refuses it
            // and on_done is not called.
            post([on_done, result] { on_done(result); });
        }
    }).detach();
}

}  // namespace

// Finds the folder of the running program. GetModuleFileNameW cuts a long path and returns the
// buffer's size, so a result equal to that size means another try with twice the room: 260, 520,
// 1040 and so on. A failure gives an empty path.
std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

Result<std::unique_ptr<WindowShell>> make_win32_window_shell(const ShellOptions& options,
                                                             const std::filesystem::path& loader_path) {
    // Libraries come from the system folder or by full path only, never from the working folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    // Has to come before windows are made, since the process's DPI awareness is fixed once it has
    // been used. The conversions between logical and physical sizes rely on the real DPI of the
    // monitors.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto loader = load_loader(loader_path);
    if (!loader) {
        std::fputs(("[window_shell] " + loader.error() + "\n").c_str(), stderr);
        return fail(loader.error());
    }
    // Constructed and started here, so the thread that calls this function becomes the loop thread
    // and has to be the one that calls run().
    auto shell = std::make_unique<Shell>(options, *loader);
    if (auto started = shell->start(); !started) {
        return fail(started.error());
    }
    return std::unique_ptr<WindowShell>(std::move(shell));
}

Result<std::unique_ptr<WindowShell>> make_window_shell(const ShellOptions& options) {
    // Takes the loader from beside the program and by its full path, as the search flag in
    // load_loader requires.
    return make_win32_window_shell(options, program_folder() / "WebView2Loader.dll");
}

}  // namespace zorvi::window_shell

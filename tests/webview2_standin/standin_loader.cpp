// The loader's two exports and the runtime objects behind them, backed by a browser that relay.mjs drives:
// each call is forwarded to the relay over loopback TCP (port in ZORVI_STANDIN_RELAY), and each of the
// relay's events is delivered from the message loop of the thread that created the environment, never
// inside a call, as with the runtime. A call from another thread fails with RPC_E_WRONG_THREAD. Without a
// relay, environment creation completes with a failure. Newer interfaces answer E_NOINTERFACE.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_shell/windows/com_object.h"
#include "window_shell/windows/com_ptr.h"
#include "window_shell/windows/webview2.h"

using namespace zorvi::window_shell::webview2;
using nlohmann::json;
using zorvi::window_shell::ComPtr;

namespace {

constexpr wchar_t standin_version[] = L"120.0.2210.55";
// Posted by the reading thread after it queues lines in the inbox. The window procedure answers it
// on the thread that created the environment, where deliver() empties the inbox and dispatch()
// hands each event to a completion handler or a view.
constexpr UINT inbox_message = WM_APP + 1;

// Null and empty text both give an empty string. With -1 as the length the count includes the
// terminator, which the final resize takes off: "abc" gives n = 4 and a result of 3 characters.
std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == 0) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// The explicit length means no terminator is counted, so nothing is trimmed here. Empty text has
// to return early because MultiByteToWideChar refuses a length of zero.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The copy comes from CoTaskMemAlloc, so the receiver frees it with CoTaskMemFree. The size covers
// the terminator: "ab" takes (2 + 1) * 2 = 6 bytes. When memory runs out, *out is left null.
HRESULT copy_text(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

HRESULT copy_text(const std::string& text, LPWSTR* out) {
    return copy_text(wide(text), out);
}

// A COM object answering `Primary` and, through `also`, the interfaces it extends.
template <class Primary>
class Object : public zorvi::window_shell::ComObject<Primary> {
  protected:
    // A class whose primary interface extends another one overrides this to accept the base's iid
    // too, as Settings does.
    virtual bool also(REFIID) const { return false; }

  private:
    bool answers(REFIID asked) const final { return IsEqualGUID(asked, Primary::iid) || also(asked); }
};

// Handlers added with add_*: kept in order, each under its token.
template <class Handler>
class Handlers {
  public:
    // Tokens count up from 1, so 0 is never handed out. A null argument is refused before a token
    // is used up.
    HRESULT add(Handler* handler, EventToken* token) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = next_++;
        list_.emplace_back(token->value, ComPtr<Handler>::share(handler));
        return S_OK;
    }
    // Calls each handler with `args`; a copy, so that a handler may add others meanwhile.
    template <class... Args>
    void raise(Args... args) {
        // A handler added during the loop is first called by the next raise. What the handlers
        // return is ignored.
        const auto now = list_;
        for (const auto& [token, handler] : now) {
            handler->Invoke(args...);
        }
    }

  private:
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> list_;
    std::int64_t next_ = 1;
};

class WebView;
class Controller;
class Environment;

// The connection to the relay, one per process, on the thread that created the environment.
class Relay {
  public:
    static Relay* connect(const char* port);

    // Writes one JSON document per line. dump() escapes line breaks inside strings, so the added
    // one is the only one in the line and marks its end. After the connection has ended the
    // message is dropped without an error to the caller.
    void send(const json& message) {
        std::string line = message.dump() + "\n";
        const char* at = line.data();
        std::size_t left = line.size();
        while (left > 0 && !ended_) {
            // The qualifier picks the socket function over this member. It may take only part of
            // the line: if 600 of 1000 bytes go out, the next round starts at byte 600 with 400
            // left.
            const int sent = ::send(socket_, at, static_cast<int>(left), 0);
            if (sent <= 0) {
                ended_ = true;
                break;
            }
            at += sent;
            left -= static_cast<std::size_t>(sent);
        }
    }
    // The maps and the environment state below have no lock. They rely on callers checking this
    // first, through ZORVI_STANDIN_ON_THREAD or directly in the export.
    [[nodiscard]] bool on_thread() const { return GetCurrentThreadId() == thread_; }
    // Stores a plain pointer without taking a reference, so the view must call drop_view before it
    // goes away. Ids start at 1, which leaves 0, the default for an event without a view, matching
    // nothing.
    int add_view(WebView* view) {
        views_[next_view_] = view;
        return next_view_++;
    }
    void drop_view(int id) { views_.erase(id); }
    // The returned id travels with the request and comes back in the "executed" event. Scripts
    // draw from the same counter, so an execute followed by a script get ids 1 and 2.
    int remember_execute(ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler) {
        executing_[next_call_] = std::move(handler);
        return next_call_++;
    }
    int remember_script(ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler) {
        scripts_[next_call_] = std::move(handler);
        return next_call_++;
    }
    // Holds both the handler and the controller until the "created" event for this view; the
    // caller's own reference to the controller ends when its call returns.
    void expect_controller(int view,
                           ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler,
                           ComPtr<ICoreWebView2Controller> controller) {
        creating_[view] = {std::move(handler), std::move(controller)};
    }
    void expect_environment(ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler);
    // True from expect_environment until dispatch takes the handler out; the export uses it to
    // allow one creation at a time.
    [[nodiscard]] bool environment_pending() const { return static_cast<bool>(environment_handler_); }
    WebView* view(int id) {
        auto it = views_.find(id);
        return it == views_.end() ? nullptr : it->second;
    }

  private:
    // The constructing thread becomes the only one on which calls are accepted. It is also the
    // thread that owns the window, so checks and event delivery agree on it.
    Relay(SOCKET socket, HWND window) : socket_(socket), window_(window), thread_(GetCurrentThreadId()) {}
    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void read();
    void deliver();
    void dispatch(const json& event);

    SOCKET socket_;
    HWND window_;
    DWORD thread_;
    // Atomic because the reading thread sets it at the end of the stream while send() reads and
    // sets it on the loop thread.
    std::atomic<bool> ended_{false};
    // Guards only the inbox, the one container that both threads touch.
    std::mutex inbox_mutex_;
    std::deque<std::string> inbox_;
    std::map<int, WebView*> views_;
    int next_view_ = 1;
    int next_call_ = 1;
    std::map<int, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> executing_;
    std::map<int, ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> scripts_;
    struct Creating {
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
        ComPtr<ICoreWebView2Controller> controller;
    };
    std::map<int, Creating> creating_;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environment_handler_;
    ComPtr<ICoreWebView2Environment> environment_;
    // Set once the relay has reported ready, so that a later environment creation need not wait
    // for another report.
    bool ready_ = false;
    // Stays set after a ready event that carried an error, so later creations fail in the same
    // way.
    std::string ready_error_;
};

// Null until a connection succeeds and never reset afterwards. The objects below reach the
// connection through this pointer instead of holding one of their own.
Relay* relay = nullptr;

// Returns from the enclosing method, so it stands first: a call on the wrong thread gets this
// result even when its arguments are bad too. The do/while makes it a single statement.
#define ZORVI_STANDIN_ON_THREAD()                    \
    do {                                             \
        if (relay == nullptr || !relay->on_thread()) \
            return RPC_E_WRONG_THREAD;               \
    } while (false)

// Runs a callback once, when Complete is called; NewWindowArgs uses it to put off its answer.
class Deferral final : public Object<ICoreWebView2Deferral> {
  public:
    explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        ZORVI_STANDIN_ON_THREAD();
        if (!done_) {
            return E_UNEXPECTED;  // completed once already
        }
        // done_ is emptied before the callback runs, so a Complete made from inside the callback
        // already gets E_UNEXPECTED.
        std::exchange(done_, {})();
        return S_OK;
    }

  private:
    std::function<void()> done_;
};

// Carries the handlers' verdict back: WebView::event raises the event with this object, then reads
// cancelled() and sends it to the relay.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::string uri, bool redirected)
        : uri_(std::move(uri)), redirected_(redirected) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        if (redirected == nullptr) {
            return E_POINTER;
        }
        *redirected = redirected_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // With several handlers the last call wins, so a later FALSE undoes an earlier TRUE.
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    [[nodiscard]] bool cancelled() const { return cancel_; }

  private:
    std::string uri_;
    bool redirected_;
    bool cancel_ = false;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    NavigationCompletedArgs(bool success, int status) : success_(success), status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        if (success == nullptr) {
            return E_POINTER;
        }
        *success = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* status) override {
        if (status == nullptr) {
            return E_POINTER;
        }
        *status = static_cast<WebErrorStatus>(status_);
        return S_OK;
    }

  private:
    bool success_;
    int status_;
};

class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
  public:
    explicit ContentLoadingArgs(bool error_page) : error_page_(error_page) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
        if (error_page == nullptr) {
            return E_POINTER;
        }
        *error_page = error_page_ ? TRUE : FALSE;
        return S_OK;
    }

  private:
    bool error_page_;
};

// Keeps the message in two forms: the JSON text, present for every message, and the plain text,
// present only when the message was a string. An empty string still counts as text.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessageArgs(std::string source, std::string message, std::optional<std::string> text)
        : source_(std::move(source)), json_(std::move(message)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return copy_text(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
        return copy_text(json_, message);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (text == nullptr) {
            return E_POINTER;
        }
        if (!text_) {
            *text = nullptr;
            return E_INVALIDARG;  // the message is not a string
        }
        return copy_text(*text_, text);
    }

  private:
    std::string source_;
    std::string json_;
    std::optional<std::string> text_;
};

// Collects what the handlers decide and passes it to the answer callback at most once, either
// right after the handlers or when a deferral completes.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    using Answer = std::function<void(bool handled, ICoreWebView2* new_window)>;
    NewWindowArgs(std::string uri, Answer answer) : uri_(std::move(uri)), answer_(std::move(answer)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* webview) override {
        ZORVI_STANDIN_ON_THREAD();
        new_window_ = ComPtr<ICoreWebView2>::share(webview);
        return S_OK;
    }
    // Only stored here. The value is read when the answer goes out, so a handler that took a
    // deferral can still set it until Complete.
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        ZORVI_STANDIN_ON_THREAD();
        if (deferral == nullptr) {
            return E_POINTER;
        }
        // Tells handlers_done to leave the answer to the deferral, even if Complete is called
        // before the handler returns.
        deferred_ = true;
        // WebView::event drops its reference when it returns, so this one keeps the object alive
        // until the deferral completes. The callback below gives it back.
        AddRef();
        *deferral = new Deferral([this] {
            // The answer comes before Release, which may destroy this object.
            answer();
            Release();
        });
        return S_OK;
    }
    // After the handlers: answers now unless a handler took a deferral, which then answers.
    void handlers_done() {
        if (!deferred_) {
            answer();
        }
    }

  private:
    void answer() {
        if (answer_) {
            // Emptying answer_ first limits the reply to one. If two handlers each take a
            // deferral, the first to complete sends the answer and the second only releases its
            // reference.
            std::exchange(answer_, {})(handled_, new_window_.get());
        }
    }
    std::string uri_;
    Answer answer_;
    ComPtr<ICoreWebView2> new_window_;
    bool handled_ = false;
    bool deferred_ = false;
};

// Two settings have an effect: the web message switch, which WebView::event consults, and the user
// agent, which goes to the relay. The others are accepted and change nothing.
class Settings final : public Object<ICoreWebView2Settings2> {
  public:
    explicit Settings(int view) : view_(view) {}
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override {
        ZORVI_STANDIN_ON_THREAD();
        web_messages_ = enabled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) override {
        ZORVI_STANDIN_ON_THREAD();
        // Null becomes an empty value here, since utf8 maps it to an empty string.
        relay->send({{"op", "userAgent"}, {"view", view_}, {"value", utf8(user_agent)}});
        return S_OK;
    }
    [[nodiscard]] bool web_messages() const { return web_messages_; }

  protected:
    // ICoreWebView2Settings2 extends ICoreWebView2Settings, so a query for the older interface is
    // met by the same object.
    bool also(REFIID asked) const override { return IsEqualGUID(asked, ICoreWebView2Settings::iid); }

  private:
    int view_;
    bool web_messages_ = true;
};

class WebView final : public Object<ICoreWebView2> {
  public:
    // Needs a connected relay. id_ is declared before settings_ and so is set first, which lets
    // Settings be built with the view's number.
    WebView() : id_(relay->add_view(this)), settings_(ComPtr<Settings>::adopt(new Settings(id_))) {}
    // The relay holds a plain pointer to this view; without the removal, a later event for its id
    // would reach a destroyed object.
    ~WebView() override {
        if (relay != nullptr) {
            relay->drop_view(id_);
        }
    }
    [[nodiscard]] int id() const { return id_; }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        ZORVI_STANDIN_ON_THREAD();
        if (settings == nullptr) {
            return E_POINTER;
        }
        // The reference belongs to the caller, who has to release it.
        settings_->AddRef();
        *settings = settings_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        ZORVI_STANDIN_ON_THREAD();
        return copy_text(source_, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        ZORVI_STANDIN_ON_THREAD();
        const std::string url = utf8(uri);
        // Only a colon is looked for: "about:blank" passes and "example.com/a" is refused. Null
        // text turns into an empty string and is refused as well.
        if (url.find(':') == std::string::npos) {
            return E_INVALIDARG;  // the runtime takes absolute URIs only
        }
        // Success means that the request was handed on. How the navigation went arrives later as
        // events.
        return send({{"op", "navigate"}, {"url", url}});
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return content_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return completed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return frame_starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return permission_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        ZORVI_STANDIN_ON_THREAD();
        if (script == nullptr) {
            return E_POINTER;
        }
        // A call without a handler is recorded too, with an empty pointer, so that the relay's
        // "script" event finds its entry and removes it.
        const int call = relay->remember_script(
            handler != nullptr
                ? ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler)
                : ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>());
        return send({{"op", "script"}, {"id", call}, {"source", utf8(script)}});
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        ZORVI_STANDIN_ON_THREAD();
        if (script == nullptr) {
            return E_POINTER;
        }
        // As with scripts, an empty pointer is stored when no handler is given; the "executed"
        // event then only clears the entry.
        const int call = relay->remember_execute(
            handler != nullptr ? ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)
                               : ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>());
        return send({{"op", "execute"}, {"id", call}, {"script", utf8(script)}});
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
        ZORVI_STANDIN_ON_THREAD();
        // With exceptions off, malformed text yields a discarded value instead of a throw. Null
        // text becomes empty, which is no JSON either, and gets E_INVALIDARG.
        const json value = json::parse(utf8(text), nullptr, false);
        if (value.is_discarded()) {
            return E_INVALIDARG;
        }
        return post(value);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        ZORVI_STANDIN_ON_THREAD();
        // Wrapping the text as a JSON string keeps it a string whatever it holds: {"a":1} sent
        // this way arrives as seven characters of text, not as an object.
        return post(json(utf8(text)));
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return messages_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return new_window_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;  // a headless browser has no window to show them in
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                       EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return close_requested_.add(handler, token);
    }

    void close() {
        if (!closed_) {
            closed_ = true;
            send({{"op", "close"}});
        }
    }

    // An event of the relay for this view, on the loop thread.
    void event(const json& e) {
        // Updated before the kind is looked at, so handlers that call get_Source, and the source
        // given with a web message, see the address from this same event.
        if (e.contains("source") && e["source"].is_string()) {
            source_ = e["source"].get<std::string>();
        }
        const std::string kind = e.value("ev", "");
        if (kind == "starting") {
            auto args = ComPtr<NavigationStartingArgs>::adopt(
                new NavigationStartingArgs(e.value("url", ""), e.value("redirected", false)));
            // A closed view no longer asks its handlers, but the answer below still goes out, with
            // cancel false.
            if (!closed_) {
                // An event that doesn't say otherwise counts as one for the main frame.
                if (e.value("main", true)) {
                    starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
                } else {
                    frame_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
                }
            }
            // Sent after all handlers have run, since any of them may change the verdict. It goes
            // straight to the relay because this class's own send refuses once the view is closed.
            relay->send({{"op", "answer"}, {"answer", e.value("answer", 0)}, {"cancel", args->cancelled()}});
        } else if (kind == "content") {
            auto args =
                ComPtr<ContentLoadingArgs>::adopt(new ContentLoadingArgs(e.value("errorPage", false)));
            content_.raise(static_cast<ICoreWebView2*>(this), args.get());
        } else if (kind == "completed") {
            auto args = ComPtr<NavigationCompletedArgs>::adopt(
                new NavigationCompletedArgs(e.value("success", false), e.value("status", 0)));
            completed_.raise(static_cast<ICoreWebView2*>(this), args.get());
        } else if (kind == "message") {
            // With web messages switched off, the message is dropped before any handler sees it.
            if (!settings_->web_messages()) {
                return;
            }
            std::optional<std::string> text;
            // Left unset for a message that is not a string, which makes TryGetWebMessageAsString
            // fail with E_INVALIDARG.
            if (e.contains("text") && e["text"].is_string()) {
                text = e["text"].get<std::string>();
            }
            auto args =
                ComPtr<WebMessageArgs>::adopt(new WebMessageArgs(source_, e.value("json", "null"), text));
            messages_.raise(static_cast<ICoreWebView2*>(this), args.get());
        } else if (kind == "newWindow") {
            // Copied out and captured by value, because a deferral can run the callback after this
            // event's JSON is gone.
            const int answer = e.value("answer", 0);
            auto args = ComPtr<NewWindowArgs>::adopt(
                new NewWindowArgs(e.value("url", ""), [answer](bool handled, ICoreWebView2* view) {
                    json reply = {{"op", "answer"}, {"answer", answer}, {"handled", handled}};
                    if (view != nullptr) {
                        // The cast holds only for a view made by this loader. Without a new view
                        // the reply has no newView field.
                        reply["newView"] = static_cast<WebView*>(view)->id();
                    }
                    relay->send(reply);
                }));
            new_window_.raise(static_cast<ICoreWebView2*>(this), args.get());
            // Has to follow the raise: only then is it known whether a handler took a deferral.
            args->handlers_done();
        } else if (kind == "closeRequested") {
            close_requested_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
        }
    }

  private:
    // Takes the message by value so that it can add the view's id. A closed view gets an
    // invalid-state error and nothing is sent.
    HRESULT send(json message) {
        if (closed_) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        message["view"] = id_;
        relay->send(message);
        return S_OK;
    }
    // The value travels as JSON text inside a JSON field, so it is encoded twice: the text hi
    // becomes "hi" with its quotes, which the outer dump then escapes.
    HRESULT post(const json& value) { return send({{"op", "post"}, {"json", value.dump()}}); }

    int id_;
    ComPtr<Settings> settings_;
    std::string source_ = "about:blank";
    bool closed_ = false;
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_starting_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested_;
};

class Controller final : public Object<ICoreWebView2Controller> {
  public:
    // Creating the view also registers it with the relay, so its id is known before the relay
    // hears of it.
    Controller() : view_(ComPtr<WebView>::adopt(new WebView())) {}
    [[nodiscard]] int view_id() const { return view_->id(); }

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                           EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return focus_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                            EventToken* token) override {
        ZORVI_STANDIN_ON_THREAD();
        return focus_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        ZORVI_STANDIN_ON_THREAD();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ZORVI_STANDIN_ON_THREAD();
        view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
        ZORVI_STANDIN_ON_THREAD();
        if (webview == nullptr) {
            return E_POINTER;
        }
        // The controller keeps its own reference; this one is the caller's to release.
        view_->AddRef();
        *webview = view_.get();
        return S_OK;
    }

  private:
    ComPtr<WebView> view_;
    Handlers<ICoreWebView2FocusChangedEventHandler> focus_;
};

class Environment final : public Object<ICoreWebView2Environment> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        ZORVI_STANDIN_ON_THREAD();
        if (handler == nullptr) {
            return E_POINTER;
        }
        if (!IsWindow(parent)) {
            return E_INVALIDARG;
        }
        auto controller = ComPtr<Controller>::adopt(new Controller());
        const int view = controller->view_id();
        // Recorded under the view's id before the request goes out, so that the "created" event
        // finds the handler and the controller waiting.
        relay->expect_controller(
            view, ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler),
            ComPtr<ICoreWebView2Controller>::share(controller.get()));
        relay->send({{"op", "create"}, {"view", view}});
        return S_OK;
    }
};

// Connects, makes the window that brings events to this thread, then starts the reader. Returns
// null when Winsock, the socket, the connection or the window fails, and the export then takes the
// failure path.
Relay* Relay::connect(const char* port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return nullptr;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return nullptr;
    }
    const BOOL on = TRUE;
    // Sends small messages at once instead of letting TCP hold them back to join them with later
    // ones.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"ZorviStandinRelay";
    RegisterClassExW(&type);
    // A message-only window belongs to the thread that creates it, so whatever the reader posts to
    // it is handled in this thread's message loop. This call is also the check on the class
    // registration above, whose result is not looked at.
    const HWND window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        type.hInstance, nullptr);
    if (window == nullptr) {
        closesocket(s);
        return nullptr;
    }
    auto* made = new Relay(s, window);  // lives for the process, as its reading thread does
    // Started last, when the socket and window are already stored in the object it uses.
    std::thread([made] { made->read(); }).detach();
    return made;
}

// Runs on its own thread and leaves the views and handlers alone: it fills the inbox, sets ended_
// and posts to the window.
void Relay::read() {
    std::string pending;
    char buffer[16384];
    for (;;) {
        const int got = recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        // A read can end in the middle of a line. If one brings {"ev":"rea and the next dy"} with
        // its line break, the first part waits here and the second completes it.
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        bool any = false;
        {
            std::lock_guard lock(inbox_mutex_);
            while ((end = pending.find('\n')) != std::string::npos) {
                inbox_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                any = true;
            }
        }
        // One post is enough for all the lines of a read, since deliver() takes the whole inbox.
        if (any) {
            PostMessageW(window_, inbox_message, 0, 0);
        }
    }
    ended_ = true;
    {
        std::lock_guard lock(inbox_mutex_);
        // The end goes through the same queue as real events, so it is handled after every
        // complete line received before it.
        inbox_.push_back(R"({"ev":"ended"})");
    }
    PostMessageW(window_, inbox_message, 0, 0);
}

LRESULT CALLBACK Relay::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The window also gets ordinary system messages, some while it is being created and relay is
    // still null; those go to the default procedure.
    if (message == inbox_message && relay != nullptr) {
        relay->deliver();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Relay::deliver() {
    std::deque<std::string> lines;
    {
        std::lock_guard lock(inbox_mutex_);
        // Takes all lines at once and lets go of the lock before any handler runs. A handler may
        // create another environment, and expect_environment locks the same mutex, which would
        // hang if it were still held.
        lines.swap(inbox_);
    }
    for (const std::string& line : lines) {
        // A line that doesn't parse, or isn't an object, is skipped and the rest are still
        // delivered.
        const json event = json::parse(line, nullptr, false);
        if (event.is_object()) {
            dispatch(event);
        }
    }
}

void Relay::expect_environment(ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler) {
    // Made once; later creations complete with the same environment object.
    if (!environment_) {
        environment_ = ComPtr<ICoreWebView2Environment>::adopt(new Environment());
    }
    environment_handler_ = std::move(handler);
    if (ready_) {
        {
            std::lock_guard lock(inbox_mutex_);
            // The relay has already reported ready, so the event is queued again from here and
            // takes the usual path through dispatch.
            inbox_.push_back(R"({"ev":"ready"})");
        }
        PostMessageW(window_, inbox_message, 0, 0);  // completes from the loop, as a first one does
    }
}

// Events about the environment, new controllers and script results go to the handlers remembered
// here; other kinds go to the view they name.
void Relay::dispatch(const json& e) {
    const std::string kind = e.value("ev", "");
    // If the connection ends while a creation is waiting, that creation completes with a failure.
    if (kind == "ready" || (kind == "ended" && environment_handler_)) {
        ready_ = kind == "ready";
        if (e.contains("error")) {
            // Keeps the dumped JSON, which is never empty: even an empty error string becomes two
            // quote characters. So an empty ready_error_ means that no error was reported.
            ready_error_ = e["error"].dump();
        }
        // Cleared before the call, so the handler may start another creation without getting
        // ERROR_BUSY.
        if (auto handler = std::exchange(environment_handler_, {})) {
            const bool ok = ready_ && ready_error_.empty();
            handler->Invoke(ok ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                            ok ? environment_.get() : nullptr);
        }
        return;
    }
    if (kind == "created") {
        auto it = creating_.find(e.value("view", 0));
        if (it == creating_.end()) {
            return;
        }
        // Moved out and erased before the handler runs, so a repeated event for this view finds
        // nothing and the handler is called once.
        Creating c = std::move(it->second);
        creating_.erase(it);
        if (e.contains("error")) {
            // On failure the controller is released when c goes out of scope, and its view with it
            // unless something else holds them.
            c.handler->Invoke(E_FAIL, nullptr);
        } else {
            c.handler->Invoke(S_OK, c.controller.get());
        }
        return;
    }
    if (kind == "executed") {
        auto it = executing_.find(e.value("id", 0));
        if (it == executing_.end()) {
            return;
        }
        auto handler = std::move(it->second);
        executing_.erase(it);
        if (handler) {
            const bool ok = !e.contains("error");
            // The converted text is a temporary that lives until the end of this statement, so the
            // pointer is good only during Invoke. Without a json field the result is the text
            // null.
            handler->Invoke(ok ? S_OK : E_FAIL, ok ? wide(e.value("json", "null")).c_str() : nullptr);
        }
        return;
    }
    if (kind == "script") {
        auto it = scripts_.find(e.value("id", 0));
        if (it == scripts_.end()) {
            return;
        }
        auto handler = std::move(it->second);
        scripts_.erase(it);
        if (handler) {
            const bool ok = !e.contains("error");
            // On success the handler gets the relay's identifier for the script, again valid only
            // during the call.
            handler->Invoke(ok ? S_OK : E_FAIL, ok ? wide(e.value("script", "")).c_str() : nullptr);
        }
        return;
    }
    if (kind == "ended") {
        return;
    }
    if (WebView* v = view(e.value("view", 0))) {
        ComPtr<WebView> hold = ComPtr<WebView>::share(v);  // a handler may release the last other reference
        v->event(e);
    } else if (e.contains("answer")) {
        // The view is gone, but the event carries an answer number, so a neutral reply is sent. It
        // has both cancel and handled, which covers a navigation as well as a new window.
        send({{"op", "answer"}, {"answer", e["answer"]}, {"cancel", false}, {"handled", false}});
    }
}

// Completes a failed environment creation later, from the calling thread's message loop.
struct Failed {
    // A plain pointer holding one reference, taken when the creation is accepted and released once
    // the handler has been called. Non-null means that a failure is still to be reported.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
};
Failed failed{};

void CALLBACK complete_failed(HWND, UINT, UINT_PTR id, DWORD) {
    // A timer set with SetTimer repeats until it is killed, so it is stopped before the handler
    // runs.
    KillTimer(nullptr, id);
    // Emptied first, so the handler may ask for an environment again from inside its call.
    if (auto* handler = std::exchange(failed.handler, nullptr)) {
        handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
        handler->Release();
    }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (version == nullptr) {
        return E_POINTER;
    }
    // The same fixed version whatever folder is asked about, with no relay needed and no check of
    // the thread.
    return copy_text(std::wstring(standin_version), version);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    if (options != nullptr) {
        LPWSTR version = nullptr;
        // The version is only checked for being there; its value is not compared with anything.
        if (FAILED(options->get_TargetCompatibleBrowserVersion(&version)) || version == nullptr ||
            *version == 0) {
            return E_INVALIDARG;  // the runtime needs a real version text here
        }
        CoTaskMemFree(version);
    }
    // With a connection in place, later creations reuse it and must come from the thread that made
    // it.
    if (relay != nullptr) {
        if (!relay->on_thread()) {
            return RPC_E_WRONG_THREAD;
        }
        if (relay->environment_pending()) {
            return HRESULT_FROM_WIN32(ERROR_BUSY);
        }
        relay->expect_environment(
            ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler));
        return S_OK;
    }
    const char* port = std::getenv("ZORVI_STANDIN_RELAY");
    if (port != nullptr && *port != 0) {
        // The calling thread becomes the one that receives events, so it must run a message loop.
        // A failed connection leaves relay null, and the next creation tries again.
        relay = Relay::connect(port);
    }
    if (relay != nullptr) {
        relay->expect_environment(
            ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler));
        return S_OK;
    }
    // There is room for one waiting failure, so a second request before the timer fires is
    // refused.
    if (failed.handler != nullptr) {
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    // Keeps the handler alive until complete_failed has called it, as the caller may release its
    // own reference on return.
    handler->AddRef();
    failed.handler = handler;
    // Without a window the id passed in is ignored and a new one is made, which complete_failed
    // receives. The callback runs from this thread's message loop, so the caller sees S_OK before
    // the failure arrives.
    SetTimer(nullptr, 0, 1, complete_failed);
    return S_OK;
}

// What a webview reports to its owner, and the answers the owner gives. Every callback here runs on the
// event-loop thread and must answer at once: the engine waits for the answer before it goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window_shell/geometry.h"

namespace zorvi::window_shell {

struct WindowSpec;

// A navigation about to start in a webview, or, where the engine tells frames apart only then, about to
// show its document (WebKitGTK: the response of a fetched document, before any of it is shown).
// `main_frame` is empty where the engine does not say whether the navigation is top-level (WebKitGTK: a
// navigation that fetches nothing, such as mailto: or tel:).
struct NavigationRequest {
    std::string label;
    std::string url;
    std::optional<bool> main_frame;
    bool redirect = false;
    // Which frame of the view navigates, where the engine tells its frames apart (WebView2: one number per
    // frame, from 1); 0 for the top frame and where the engine does not say.
    std::uint64_t frame = 0;
};

enum class NavigationVerdict { allow, cancel };

// A page asks for a new window (window.open, a link with a target of its own).
struct NewWindowRequest {
    std::string label;  // the requesting window
    std::string url;
    std::optional<Point> position;  // logical pixels, as the page asked
    std::optional<Size> size;       // logical pixels, as the page asked
};

// Either no window, or a window built from `create` that the page receives as its new window. Such a window
// shares the opener's engine process and settings but gets none of the opener's injected scripts.
struct NewWindowAnswer {
    std::shared_ptr<const WindowSpec> create;  // empty: the request is refused
    // Told why, when the window of `create` cannot be made; the request is then refused and no window of
    // it stays behind.
    std::function<void(const std::string& error)> on_failed;

    static NewWindowAnswer deny() { return {}; }
};

// The end of a page load. A failed load reports `succeeded` false and the engine's error; a load that
// was cancelled (by the navigation check, or a newer navigation) reports `cancelled`.
struct LoadResult {
    bool succeeded = false;
    bool cancelled = false;
    std::int64_t error_code = 0;  // engine-specific; 0 when the engine gives none
    std::string error_text;
};

struct PageLoad {
    enum class Phase { started, finished };
    std::string label;
    Phase phase = Phase::started;
    std::string url;
    LoadResult result;  // meaningful for finished only
};

// Who sent a script message, as far as the engine and the view's secret can tell.
//  - `proven`: the message carried this view's secret, which only the top frame's injected script holds.
//    A message from a frame, or from page script posting directly, is never proven.
//  - `main_frame`: the engine's own statement, when it makes one (WebKitGTK makes none; a proven message
//    comes from the top frame all the same).
//  - `committed_url`: the URL the view had committed when the message arrived.
//  - `source_url`: the sending document's URL as the engine states it; empty where it states none.
struct MessageSender {
    std::string label;
    bool proven = false;
    std::optional<bool> main_frame;
    std::string committed_url;
    std::string source_url;
};

struct ScriptMessage {
    MessageSender sender;
    std::string text;
};

enum class PermissionKind { camera, microphone, geolocation, notifications, clipboard_read, other };

struct PermissionRequest {
    std::string label;
    std::vector<PermissionKind> kinds;  // one request may ask for camera and microphone together
    std::string url;  // the requesting document where the engine says; otherwise the view's committed URL
};

enum class PermissionVerdict { allow, deny };

// A byte upload from the top frame's injected script (`host.upload`, see page_host.h). Bytes cross as
// bytes: script messages cannot carry typed arrays. `sender` is filled like a script message's.
struct UploadRequest {
    MessageSender sender;
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<std::uint8_t> body;
};

struct UploadReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// Finishes one upload; may be called from any thread, at most once. Dropping it unanswered answers 500.
using UploadResponder = std::function<void(UploadReply)>;

// The handlers of one webview. An empty handler means: allow navigations, refuse new windows, leave
// permissions to the engine's own answer, ignore messages, answer uploads with 404.
struct WebviewHandlers {
    std::function<NavigationVerdict(const NavigationRequest&)> on_navigation;
    std::function<NewWindowAnswer(const NewWindowRequest&)> on_new_window;
    std::function<void(const PageLoad&)> on_page_load;
    std::function<void(const ScriptMessage&)> on_message;
    std::function<PermissionVerdict(const PermissionRequest&)> on_permission;
    std::function<void(UploadRequest, UploadResponder)> on_upload;
    // The page asked to close its own window (window.close()). True lets the window close as its close box
    // would (the close-request handler is still asked); false ignores the request. Empty: it closes.
    std::function<bool(const std::string& label)> on_page_close;
    // The webview exists and takes requests directly. Requests made before it are queued in order.
    std::function<void(const std::string& label)> on_ready;
};

}  // namespace zorvi::window_shell

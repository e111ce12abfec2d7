// The page side of a webview's injected script, shared by every engine. The window shell wraps the
// caller's injected script in a function that runs only in the top frame and gives it one object, `host`:
//
//   host.label              the window's label
//   host.post(text)         posts a text message to the native side (WebviewHandlers::on_message)
//   host.upload(bytes, headers) -> Promise<{status, text}>
//                           POSTs raw bytes (an ArrayBuffer or a view of one) with the given string
//                           headers to the native side (WebviewHandlers::on_upload)
//
// Engines let any frame post to the native side, and a message names neither frame nor origin. So every
// view gets a secret that only `host` holds: it travels in front of each message and in a header of each
// upload, and the native side reports a message or upload as proven only when it carries the secret. A
// window that a page opened (it has an opener) gets no `host`, whatever its engine shares with it. The
// wrapper reads the engine's entry points once, before any page script runs, so a page that replaces them
// later never sees the secret. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvi::window_shell {

// How the page reaches the native side on one engine.
struct PageHostEngine {
    // An expression for the object whose postMessage(text) reaches the native side.
    std::string message_target;
    // The URL that host.upload POSTs to.
    std::string upload_url;
    // Put the sending document's origin, read before any page script runs, in front of every message's
    // text (origin, a line feed, the text). For engines that give a view a page opened (window.open) its
    // opener's scripts and message channel (WebKitGTK), so that a message says which document sent it.
    bool stamp_origin = false;
};

// Header of an upload that carries the view's secret; the native side removes it before delivery.
inline constexpr std::string_view secret_header = "x-zorvi-host-secret";

// A fresh random secret for one view: 64 lower-case hexadecimal digits.
[[nodiscard]] std::string make_view_secret();

// The script to inject: `script` wrapped so that it runs once per top-level document with `host`.
// Empty `script` gives the empty text (no wrapper, no host).
[[nodiscard]] std::string wrap_injected_script(std::string_view script, std::string_view label,
                                               std::string_view secret, const PageHostEngine& engine);

// Splits a raw message from the page. A message that starts with the secret and ":" is proven and its
// text follows; any other message is not proven and its text is the whole raw message. With
// `committed_origin` (the serialised origin of the URL the view has committed), the text must carry the
// origin stamp of `stamp_origin` and is proven only when the stamp names that origin; the stamp is then
// taken off the text.
struct PageMessage {
    bool proven = false;
    std::string_view text;
};
[[nodiscard]] PageMessage read_page_message(std::string_view raw, std::string_view secret,
                                            std::optional<std::string_view> committed_origin = std::nullopt);

// Compares a presented secret with the view's in time that does not depend on where they differ.
[[nodiscard]] bool secret_matches(std::string_view presented, std::string_view secret);

}  // namespace zorvi::window_shell

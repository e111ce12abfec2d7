// The toolbar pages' side of the protocol: component names, the page URL of a toolbar, the message
// envelope the pages send and receive, request ids and answers, the "dialog" options and the drag phase.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/web_origins.h"
#include "window_shell/desktop_services.h"
#include "window_shell/geometry.h"

namespace zorvi::shell {

// The component name up to its first "_" (the whole name without one).
[[nodiscard]] std::string_view base_component_of(std::string_view component);
// The widget is every component whose base component is exactly "toolbarWidget"; it stays loaded when
// closed. Every other component is an action toolbar.
[[nodiscard]] bool is_widget(std::string_view component);

enum class ToolbarVariant : std::uint8_t { off = 0, v1 = 1, v2 = 2 };

// "off", "v1" or "v2", exactly; none for any other text or type.
[[nodiscard]] std::optional<ToolbarVariant> variant_named(const Json& value);

// What a toolbar was opened with. `page_kind` is "widget", "action" or "preload".
struct ToolbarSpec {
    std::string component;
    std::string page_kind;
    std::optional<Json> event;
    std::optional<Json> state;
    std::optional<Json> data;
    ToolbarVariant variant = ToolbarVariant::off;
};

struct ToolbarUrl {
    std::string href;
    std::string origin;
    std::string pathname;
    std::string search;
};

// The toolbar page of a spec: "/toolbar/<page kind>" on the extension origin (variant off) or the
// toolbar origin, with the query id, type, state, data and variant in that order. The query carries
// patient data: never log it.
[[nodiscard]] ToolbarUrl toolbar_url(const WebAppOrigins& origins, const ToolbarSpec& spec);

// [{"component", "state", "event"}], with "state" left out when it is null.
[[nodiscard]] Json toolbar_message(std::string_view component, const Json& state, const Json& event);

// The form of a request id used in log lines: the first 8 characters of the part after "toolbar:api:",
// otherwise the last 8 characters.
[[nodiscard]] std::string short_request_id(std::string_view id);
// "service.method", else the event's subtype, else "request".
[[nodiscard]] std::string request_description(const Json& event);

// JavaScript's truthiness of an optional member: absent, null, false, 0, NaN and "" are false.
[[nodiscard]] bool truthy(const Json* value);
// How an answer element's event ends its request: "error", "complete" or "data" (not ended).
[[nodiscard]] std::string_view answer_kind(const Json& event);

// The one-button dialog of a "dialog" event, from the options at /data/options with their defaults.
[[nodiscard]] window_shell::TaskDialogSpec toolbar_dialog(const Json& event);

// The phase text of a drag event ([{"event": {"type": "drag", "data": {"phase": text}}}]); none for any
// other call.
[[nodiscard]] std::optional<std::string> drag_phase(const Json& data);

// The width and height a page asks for in its state, each clamped to 1..16384 logical pixels; none
// unless both are numbers.
[[nodiscard]] std::optional<window_shell::Size> page_size(const Json& state);

// A number in its shortest decimal form, as log lines write it ("1", "1.25").
[[nodiscard]] std::string log_number(double value);

}  // namespace zorvi::shell

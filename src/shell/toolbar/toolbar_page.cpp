/*
 * Builds and reads the JSON and URLs exchanged with toolbar pages. Input from a page is treated as
 * loosely typed: the small lookup helpers turn a missing member, a wrong type or a non-object
 * parent into null or an empty optional, and the public functions then fall back to a default or
 * report nothing. Nothing here keeps state between calls, and log texts are shortened by code
 * points so that no character is cut in half.
 */
#include "shell/toolbar/toolbar_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/form_urlencoded.h"
#include "base/number_text.h"
#include "base/unicode.h"

namespace zorvi::shell {
namespace {

constexpr std::string_view widget_component = "toolbarWidget";
constexpr std::string_view api_request_prefix = "toolbar:api:";
// Counted in code points, not bytes.
constexpr std::size_t short_id_length = 8;
// Outside these bounds a window toolkit refuses or misbehaves; a page never needs more.
constexpr double min_side = 1;
constexpr double max_side = 16384;

// Accepts any JSON value, so callers can descend without checking each parent first. The pointer
// refers into `object` and is valid only as long as that value lives unchanged.
const Json* member(const Json& object, std::string_view key) {
    return object.is_object() ? json::find(object, key) : nullptr;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// Code points of a UTF-8 text, as the page counts characters.
std::u32string code_points(std::string_view text) {
    return unicode::decode_utf8(text);
}

std::string from_code_points(const std::u32string& text) {
    return unicode::encode_utf8(text);
}

// The match is exact and case-sensitive. "none" gives a real icon value, so it differs from the
// empty result for unknown text, which lets the caller substitute its own default. "question"
// shares the warning icon.
std::optional<window_shell::DialogIcon> dialog_icon(const Json* kind) {
    using window_shell::DialogIcon;
    static constexpr std::array<std::pair<std::string_view, DialogIcon>, 5> kinds{{
        {"none", DialogIcon::none},
        {"info", DialogIcon::information},
        {"error", DialogIcon::error},
        {"question", DialogIcon::warning},
        {"warning", DialogIcon::warning},
    }};
    if (kind == nullptr || !kind->is_string())
        return std::nullopt;
    const auto& text = kind->get_ref<const std::string&>();
    for (const auto& [name, icon] : kinds) {
        if (text == name)
            return icon;
    }
    return std::nullopt;
}

}  // namespace

// Without an underscore find gives npos, and substr then takes the whole name. The view points
// into the caller's text, so it must not outlive it.
std::string_view base_component_of(std::string_view component) {
    return component.substr(0, component.find('_'));
}

bool is_widget(std::string_view component) {
    return base_component_of(component) == widget_component;
}

std::optional<ToolbarVariant> variant_named(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "off")
        return ToolbarVariant::off;
    if (text == "v1")
        return ToolbarVariant::v1;
    if (text == "v2")
        return ToolbarVariant::v2;
    return std::nullopt;
}

ToolbarUrl toolbar_url(const WebAppOrigins& origins, const ToolbarSpec& spec) {
    const std::string& base =
        spec.variant == ToolbarVariant::off ? origins.ext_origin : origins.toolbar_origin;
    // The order of the appends below is the order in the URL. Each optional part is left out
    // entirely when absent, so a page can tell a missing state from an empty one.
    std::vector<form_urlencoded::Pair> query{{"id", spec.component}};
    if (spec.event) {
        const Json* data = member(*spec.event, "data");
        if (data != nullptr) {
            // A componentType that is not a string, such as 3, adds no type at all.
            if (auto type = text_member(*data, "componentType"))
                query.emplace_back("type", std::move(*type));
        }
    }
    // Tests whether a state was given, not whether it is null: a JSON null is written as
    // "state=null".
    if (spec.state)
        query.emplace_back("state", json::write(*spec.state));
    if (spec.data)
        query.emplace_back("data", json::write(*spec.data));
    if (spec.variant != ToolbarVariant::off)
        query.emplace_back("variant", spec.variant == ToolbarVariant::v1 ? "v1" : "v2");

    ToolbarUrl url;
    url.pathname = "/toolbar/" + spec.page_kind;
    url.search = "?" + form_urlencoded::serialize(query);
    url.href = base + url.pathname + url.search;
    url.origin = base;
    return url;
}

Json toolbar_message(std::string_view component, const Json& state, const Json& event) {
    Json message = Json::object();
    message["component"] = std::string(component);
    // Only the state is dropped when null; a null event is still sent as null.
    if (!state.is_null())
        message["state"] = state;
    message["event"] = event;
    return Json::array({std::move(message)});
}

std::string short_request_id(std::string_view id) {
    if (id.starts_with(api_request_prefix)) {
        std::string_view rest = id.substr(api_request_prefix.size());
        // Cuts at the next colon, or keeps everything when there is none:
        // "toolbar:api:0123456789abcdef:getUser" leaves "0123456789abcdef", of which "01234567" is
        // returned. An id shorter than eight characters comes back whole.
        rest = rest.substr(0, rest.find(':'));
        const std::u32string points = code_points(rest);
        return from_code_points(points.substr(0, short_id_length));
    }
    const std::u32string points = code_points(id);
    // Must come before the subtraction below, which would wrap around for a short id.
    // "toolbar-request-42" has 18 characters, so the cut starts at 10 and gives "quest-42".
    if (points.size() <= short_id_length)
        return std::string(id);
    return from_code_points(points.substr(points.size() - short_id_length));
}

std::string request_description(const Json& event) {
    if (const Json* data = member(event, "data")) {
        const auto service = text_member(*data, "service");
        const auto method = text_member(*data, "method");
        // Both parts are needed; a method without a service falls through to the subtype.
        if (service && method)
            return *service + "." + *method;
    }
    if (auto subtype = text_member(event, "subtype"))
        return *subtype;
    return "request";
}

bool truthy(const Json* value) {
    if (value == nullptr || value->is_null())
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number()) {
        const double number = value->get<double>();
        // NaN needs its own test because it compares unequal to 0.
        return number != 0 && !std::isnan(number);
    }
    if (value->is_string())
        return !value->get_ref<const std::string&>().empty();
    // Only arrays and objects normally get this far, and JavaScript counts them as true even when
    // empty.
    return true;
}

std::string_view answer_kind(const Json& event) {
    // Checked before "complete", so an event carrying both ends its request as an error.
    if (truthy(member(event, "error")))
        return "error";
    if (truthy(member(event, "complete")))
        return "complete";
    return "data";
}

window_shell::TaskDialogSpec toolbar_dialog(const Json& event) {
    // Static because `options` below may be bound to it by reference; it stands in when options
    // are missing or not an object, so every later lookup simply finds nothing.
    static const Json no_options = Json::object();
    const Json* data = member(event, "data");
    const Json* found = data != nullptr ? member(*data, "options") : nullptr;
    const Json& options = found != nullptr && found->is_object() ? *found : no_options;

    window_shell::TaskDialogSpec spec;
    spec.title = text_member(options, "title").value_or("Error");
    spec.heading = text_member(options, "message")
                       .value_or(
                           "An unknown error occurred. Please contact Zorvi Support if this issue "
                           "persists.");
    spec.buttons = {"OK"};
    spec.default_button = 0;
    spec.cancel_result = 0;
    // A missing or unknown type becomes the error icon, matching the default title.
    spec.icon = dialog_icon(member(options, "type")).value_or(window_shell::DialogIcon::error);
    return spec;
}

std::optional<std::string> drag_phase(const Json& data) {
    // Calls arrive as an array of messages, and only the first element is examined. The emptiness
    // test has to precede data[0].
    if (!data.is_array() || data.empty())
        return std::nullopt;
    const Json* event = member(data[0], "event");
    // Comparing an empty optional with "drag" yields unequal, so a missing or non-text type is
    // rejected here too.
    if (event == nullptr || !event->is_object() || text_member(*event, "type") != "drag")
        return std::nullopt;
    const Json* drag = member(*event, "data");
    if (drag == nullptr || !drag->is_object())
        return std::nullopt;
    return text_member(*drag, "phase");
}

std::optional<window_shell::Size> page_size(const Json& state) {
    const Json* width = member(state, "width");
    const Json* height = member(state, "height");
    if (width == nullptr || height == nullptr || !width->is_number() || !height->is_number())
        return std::nullopt;
    const auto clamp = [](double side) {
        // NaN is caught first because std::clamp cannot order it. Fractions survive: 300.5 stays
        // 300.5, 0 becomes 1 and 1e9 becomes 16384.
        return std::isnan(side) ? min_side : std::clamp(side, min_side, max_side);
    };
    return window_shell::Size{clamp(width->get<double>()), clamp(height->get<double>())};
}

std::string log_number(double value) {
    return number_text::to_js_text(value);
}

}  // namespace zorvi::shell

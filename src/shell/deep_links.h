// Links of the program's own scheme, "zorvi://", as they arrive on the command line of a first or second
// start: message links ("...mdt/messages?message=...") become "desktop_click" events and path links
// "deeplink_nav" events or the start URL. Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zorvi::shell {

// The first argument, program path included, that begins with "zorvi://" exactly.
[[nodiscard]] std::optional<std::string> find_deep_link(std::span<const std::string> arguments);

[[nodiscard]] bool is_message_link(std::string_view text);

// "/" and what follows the first "/" after the scheme, query and fragment as written; none for a message
// link, a text that is no link, and a link whose path part is missing, empty or begins with "/".
[[nodiscard]] std::optional<std::string> deep_link_path(std::string_view text);

// The path of a link when, resolved against the application URL, it stays on the application's origin;
// none otherwise.
[[nodiscard]] std::optional<std::string> deep_link_url(std::string_view link, std::string_view app_url);

// The event a link delivers to the main page: a channel and its one argument.
struct LinkEvent {
    std::string channel;
    Json argument;
};

// "desktop_click" with ["mdt", message] for a message link that decodes (as decodeURI) to a non-empty
// message; "deeplink_nav" with the path for a path link that keeps the application's origin; none for
// everything else.
[[nodiscard]] std::optional<LinkEvent> link_event(std::string_view link, std::string_view app_url);

// decodeURI: escapes of ";/?:@&=+$,#" stay as written; none for a broken escape or bytes that are not UTF-8.
[[nodiscard]] std::optional<std::string> decode_uri(std::string_view text);

}  // namespace zorvi::shell

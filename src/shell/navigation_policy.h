// Which navigations and new windows stay inside the program and which go to the desktop's default
// programs. Pure decisions: the callers carry them out. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvi::shell {

// https, http, mailto and tel: what the desktop is asked to open.
[[nodiscard]] bool is_external_scheme(std::string_view scheme);

// Whether going from the page `current` shows to `target` leaves its origin. A page without an origin
// (none, unparsable, about:blank) leaves nothing; a target without one always leaves.
[[nodiscard]] bool leaves_current_origin(const std::optional<std::string>& current, std::string_view target);

enum class LinkClass { checkout = 0, sign_in = 1, same_origin = 2, external = 3, unusable = 4 };

// The class of a URL a page wants in a new window. `auth_host`, given in the local modes, adds the local
// sign-in server's authorize page on port 4002 of that host.
[[nodiscard]] LinkClass is_in_app_url(std::string_view url, std::string_view page_url,
                                      const std::optional<std::string>& auth_host);

enum class NavigationVerdict { allow, cancel_and_open_outside };

// A top-level navigation of a window. `recorded_origin` is the origin the shell itself is sending the
// window to, if any; `current` the URL the window shows now.
[[nodiscard]] NavigationVerdict top_level_navigation(const std::optional<std::string>& recorded_origin,
                                                     const std::optional<std::string>& current,
                                                     std::string_view target);

// A navigation inside a frame. A frame that shows a page of the top page's origin stays on it; frames of
// other origins navigate freely. `last_frame_url` is the frame's last navigation let through.
[[nodiscard]] NavigationVerdict frame_navigation(const std::optional<std::string>& last_frame_url,
                                                 const std::optional<std::string>& top_url,
                                                 std::string_view target);

// Who asks for a new window.
enum class Opener { main, secondary, child_popup };

enum class NewWindowAction { checkout_popup, sign_in_popup, separate_popup, open_outside, refuse };

[[nodiscard]] NewWindowAction new_window_action(Opener opener, LinkClass link);

}  // namespace zorvi::shell

// Titles of the visible top-level windows on an X11 desktop, as the window manager lists them. Call on
// the event-loop thread (it uses the toolkit's display connection).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace zorvi::window_shell::gtk {

// Fails when the display is not X11 or the window manager keeps no client list.
[[nodiscard]] Result<std::vector<std::string>> x11_window_titles();

}  // namespace zorvi::window_shell::gtk

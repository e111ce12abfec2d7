// Everything needed to build one window with its webview. The caller fills it in; the window shell builds
// the window on the event-loop thread. Sizes and positions are logical pixels.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "window_shell/geometry.h"
#include "window_shell/webview_events.h"

namespace zorvi::window_shell {

struct WebviewSpec {
    std::string url;         // the first page; empty loads nothing
    std::string user_agent;  // empty: the engine's own
    // Runs before any page script at the creation of every document of the top frame (never in frames),
    // inside a function that gives it `host` (page_host.h). Empty: no script, and no `host`.
    std::string injected_script;
    bool transparent_background = false;
    bool devtools = false;  // developer tools available; opened later with set_devtools
    // Engine settings shared by the program's webviews; the first window built fixes them for the run
    // where the engine keeps one environment per process (WebView2).
    std::filesystem::path data_folder;
    std::string browser_arguments;
};

struct WindowSpec {
    std::string label;  // unique among the live windows: "main", "toolbar-3", "popup-7"
    std::string title;
    std::optional<Size> size;       // inner size; empty: the window shell's default
    std::optional<Size> min_size;   // inner size
    std::optional<Point> position;  // outer position; empty: placed by the desktop
    bool center = false;            // centred on the primary monitor, after size is applied
    bool maximised = false;
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool decorations = true;  // false: frameless
    bool shadow = true;       // the desktop's shadow around an undecorated window
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    WebviewSpec webview;
    WebviewHandlers handlers;
};

}  // namespace zorvi::window_shell

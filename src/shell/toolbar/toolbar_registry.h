// What the shell knows about its toolbar windows: the preload pool, which component each window shows
// and what it was opened with, the shows that wait for a page, requests waiting for the main page, sizes
// the pages asked for, hidden widgets, drags and closes in progress. One value inside the application
// state, read and changed only on the event-loop thread (toolbars.h), so every change is one atomic step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/toolbar/toolbar_page.h"
#include "shell/toolbar/toolbar_placement.h"
#include "window_shell/event_loop.h"
#include "window_shell/geometry.h"

namespace zorvi::shell {

// A pool window: its random id stands in for a component until it is handed out.
struct PreloadEntry {
    std::string id;
    std::string label;
};

struct PendingShow {
    Json state;
    bool widget = false;
};

// A close that waits for the page's verdict; only the close in force may end the window.
struct PendingClose {
    std::uint64_t generation = 0;
    window_shell::TimerId timer = 0;
};

struct ToolbarRegistry {
    using Clock = std::chrono::steady_clock;

    // At most this many pool windows, loading and ready together.
    static constexpr std::size_t pool_capacity = 2;
    // One filling makes at most this many window builds.
    static constexpr int pool_attempts = 10;

    std::vector<PreloadEntry> loading_preloads;
    std::vector<PreloadEntry> ready_preloads;   // handed out from the front
    std::map<std::string, std::string> labels;  // component (or pool id) -> window label
    std::map<std::string, ToolbarSpec> specs;
    std::map<std::string, std::string> pending_requests;  // request id -> asking component
    std::map<std::string, PendingShow> pending_shows;     // label -> show once the page has loaded
    std::set<std::string> loaded;                         // labels whose page finished a load
    std::map<std::string, std::uint64_t> move_seq;
    std::map<std::string, window_shell::Size> sizes;  // base component -> the size its page asked for
    std::map<std::string, std::optional<std::string>> hidden_widgets;  // component -> user
    std::map<std::string, std::optional<std::string>> widget_users;
    std::map<std::string, Clock::time_point> opened_at;
    std::map<std::string, Clock::time_point> preload_started;
    std::map<std::string, ToolbarDrag> drags;     // label -> drag in progress
    std::map<std::string, PendingClose> closing;  // label -> close waiting for the page
    std::uint64_t close_generation = 0;
    std::map<std::string, double> last_size_at;  // component -> page time of the size applied last
    bool preload_enabled = false;
    ToolbarVariant variant = ToolbarVariant::off;

    // A page that does not answer whether it refuses to unload is closed after this.
    std::chrono::milliseconds close_wait{2000};
    // A moved window is reported once it has stayed put this long.
    std::chrono::milliseconds move_settle{300};
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

}  // namespace zorvi::shell

// Where toolbar windows go: the fit onto the nearest monitor, the first position of a shown toolbar, and
// the decision who moves a dragged window. Pure; any thread. Every rectangle here is in logical pixels.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/json.h"
#include "window_shell/geometry.h"

namespace zorvi::shell {

// The window's bottom edge stays this far above its monitor's bottom edge.
inline constexpr double bottom_margin = 100;
// Where the widget goes when its state names no position: this far from the left, and `bottom_margin`
// above the bottom of the primary monitor.
inline constexpr double widget_left = 300;
// The size assumed for a window whose size cannot be read.
inline constexpr window_shell::Size fallback_size{300, 100};

// A scale factor that can divide pixels: positive and normal. Anything else is unreadable.
[[nodiscard]] bool usable_scale(double scale);

// Outer position and size in physical pixels over the window's scale factor.
[[nodiscard]] window_shell::Rect logical_rect(window_shell::Point physical_position,
                                              window_shell::Size physical_size, double scale);

// The rectangle moved onto the monitor nearest its top-left corner (the first listed wins a tie): no
// further right than the monitor's right edge allows, `bottom_margin` above its bottom edge, and never
// above or left of 0. None without monitors. Monitors whose scale cannot be read count at scale 1.
[[nodiscard]] std::optional<window_shell::Rect> fit_to_nearest_monitor(
    std::span<const window_shell::Monitor> monitors, window_shell::Rect rect);

// Where a toolbar is shown: the position in its state fitted onto a monitor, when both x and y are
// numbers other than 0; otherwise the widget's place on the primary monitor (left where it is when the
// primary monitor is unknown); otherwise centred.
struct Placement {
    std::optional<window_shell::Point> position;
    bool center = false;
};
[[nodiscard]] Placement place_toolbar(const Json& state, window_shell::Size logical_size, bool widget,
                                      std::span<const window_shell::Monitor> monitors,
                                      std::optional<window_shell::Monitor> primary);

// Who moves a dragged window. `watching`: a native move was started and nobody has moved yet.
enum class DragMode { watching, platform, following };
[[nodiscard]] std::string_view drag_mode_name(DragMode mode);

struct ToolbarDrag {
    window_shell::Point start_cursor;
    window_shell::Point start_window;
    DragMode mode = DragMode::watching;
};

// What a watched drag has become once the window or the cursor has moved: `platform` when the window
// moved 1 pixel, `following` when the cursor moved 8 while the window stayed; none while neither did.
[[nodiscard]] std::optional<DragMode> settle_drag(const ToolbarDrag& drag, window_shell::Point cursor,
                                                  window_shell::Point window);
// Where a followed window goes: its start position plus the cursor's travel.
[[nodiscard]] window_shell::Point follow_cursor(const ToolbarDrag& drag, window_shell::Point cursor);

}  // namespace zorvi::shell

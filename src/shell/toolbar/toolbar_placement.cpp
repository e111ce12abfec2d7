/*
 * Computes toolbar positions and settles who moves a dragged window, using only the values passed
 * in. Monitor bounds arrive in physical pixels and are divided by their scale before they are
 * compared with a logical rectangle. For a drag, settle_drag compares the current positions with
 * those recorded at the start, and follow_cursor derives the window's place from the same record.
 */
#include "shell/toolbar/toolbar_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvi::shell {
namespace {

using window_shell::Monitor;
using window_shell::Point;
using window_shell::Rect;
using window_shell::Size;

// A window the desktop moved by one pixel is the desktop's drag; a cursor that travelled this far over a
// window that stayed put means nobody else moves it.
constexpr double platform_move = 1.0;
constexpr double follow_travel = 8.0;

Rect logical_bounds(const Monitor& monitor) {
    // Guards the divisions below: a scale of 0 or NaN would spoil every later comparison. At scale
    // 2, bounds of 3840 by 2160 become 1920 by 1080.
    const double s = usable_scale(monitor.scale_factor) ? monitor.scale_factor : 1.0;
    return {monitor.bounds.x / s, monitor.bounds.y / s, monitor.bounds.width / s, monitor.bounds.height / s};
}

double distance_squared(Point point, const Rect& area) {
    // At most one of the two differences is positive, and inside the area neither is, so the
    // distance there is 0. The square root is not needed because distances are only compared.
    const double dx = std::max({point.x - (area.x + area.width), area.x - point.x, 0.0});
    const double dy = std::max({point.y - (area.y + area.height), area.y - point.y, 0.0});
    return dx * dx + dy * dy;
}

const Json* number_member(const Json& state, std::string_view key) {
    if (!state.is_object())
        return nullptr;
    const Json* value = json::find(state, key);
    return value != nullptr && value->is_number() ? value : nullptr;
}

}  // namespace

bool usable_scale(double scale) {
    // isnormal rules out zero, subnormals, infinities and NaN; the second test rules out
    // negatives.
    return std::isnormal(scale) && scale > 0;
}

// Divides without checking, so the caller has to pass a scale that usable_scale accepts.
Rect logical_rect(Point physical_position, Size physical_size, double scale) {
    return {physical_position.x / scale, physical_position.y / scale, physical_size.width / scale,
            physical_size.height / scale};
}

std::optional<Rect> fit_to_nearest_monitor(std::span<const Monitor> monitors, Rect rect) {
    std::optional<Rect> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (const Monitor& monitor : monitors) {
        const Rect area = logical_bounds(monitor);
        const double distance = distance_squared({rect.x, rect.y}, area);
        // The strict comparison keeps the earlier monitor on a tie.
        if (!nearest || distance < best) {
            nearest = area;
            best = distance;
        }
    }
    if (!nearest)
        return std::nullopt;
    // The limit at 0 is applied last, so it wins when the window is larger than the room
    // available. On a 1920 by 1080 monitor at the origin with scale 1, a 300 by 100 window asked
    // for at (1800, 1050) goes to (1620, 880).
    const double x = std::max(std::min(rect.x, nearest->x + nearest->width - rect.width), 0.0);
    const double y =
        std::max(std::min(rect.y, nearest->y + nearest->height - (rect.height + bottom_margin)), 0.0);
    return Rect{x, y, rect.width, rect.height};
}

Placement place_toolbar(const Json& state, Size logical_size, bool widget, std::span<const Monitor> monitors,
                        std::optional<Monitor> primary) {
    const Json* x = number_member(state, "x");
    const Json* y = number_member(state, "y");
    const double at_x = x != nullptr ? x->get<double>() : 0;
    const double at_y = y != nullptr ? y->get<double>() : 0;
    const auto fitted =
        fit_to_nearest_monitor(monitors, {at_x, at_y, logical_size.width, logical_size.height});
    // A coordinate of exactly 0 counts as not given, which is also what a missing one was set to
    // above. Without monitors there is no fit, and the cases below decide.
    if (x != nullptr && y != nullptr && at_x != 0 && at_y != 0 && fitted)
        return {Point{fitted->x, fitted->y}, false};
    if (widget) {
        if (!primary)
            return {std::nullopt, false};
        const double s = usable_scale(primary->scale_factor) ? primary->scale_factor : 1.0;
        // With a primary height of 2160 at scale 1.5 the widget's top is at 1440 - 100 = 1340.
        return {Point{widget_left, primary->bounds.height / s - bottom_margin}, false};
    }
    return {std::nullopt, true};
}

std::string_view drag_mode_name(DragMode mode) {
    switch (mode) {
        case DragMode::watching:
            return "Watching";
        case DragMode::platform:
            return "Platform";
        case DragMode::following:
            return "Following";
    }
    return "Watching";
}

std::optional<DragMode> settle_drag(const ToolbarDrag& drag, Point cursor, Point window) {
    // Tested before the cursor, because during a native move the cursor travels too and would
    // otherwise make the drag look like one to follow.
    if (std::hypot(window.x - drag.start_window.x, window.y - drag.start_window.y) >= platform_move)
        return DragMode::platform;
    // Straight-line distance: a travel of (6, 6) is about 8.5 and counts, (5, 5) is about 7.1 and
    // does not.
    if (std::hypot(cursor.x - drag.start_cursor.x, cursor.y - drag.start_cursor.y) >= follow_travel)
        return DragMode::following;
    return std::nullopt;
}

Point follow_cursor(const ToolbarDrag& drag, Point cursor) {
    // Measured from the start rather than the previous step, so skipped cursor events leave no
    // error behind. A window from (100, 50) with the cursor going from (110, 60) to (130, 55)
    // lands at (120, 45).
    return {drag.start_window.x + (cursor.x - drag.start_cursor.x),
            drag.start_window.y + (cursor.y - drag.start_cursor.y)};
}

}  // namespace zorvi::shell

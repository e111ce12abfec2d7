// Plain geometry values exchanged with the window shell. Positions and sizes in physical pixels unless a
// name says logical; a logical pixel is a physical pixel divided by the scale factor of its window or
// monitor.
#pragma once

namespace zorvi::window_shell {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One display of the desktop. `bounds` and `work_area` are physical pixels in desktop coordinates;
// the work area leaves out panels and taskbars.
struct Monitor {
    Rect bounds;
    Rect work_area;
    double scale_factor = 1.0;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace zorvi::window_shell

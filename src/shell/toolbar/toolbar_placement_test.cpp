#include "shell/toolbar/toolbar_placement.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

using window_shell::Monitor;
using window_shell::Point;
using window_shell::Rect;

Monitor monitor(double x, double y, double w, double h, double scale, bool primary = false) {
    return {{x, y, w, h}, {x, y, w, h}, scale, primary};
}

TEST(FitToNearestMonitor, AcrossMonitorsAndScales) {
    // Left: 1920x1080 at scale 1; right: 3840x2160 physical at scale 2, that is 1920x1080 logical from 960.
    const std::vector<Monitor> two{monitor(0, 0, 1920, 1080, 1), monitor(1920, 0, 3840, 2160, 2)};
    struct Case {
        Rect in;
        Rect out;
    };
    const Case cases[] = {
        {{100, 100, 300, 80}, {100, 100, 300, 80}},     // inside: unchanged
        {{1900, 50, 300, 80}, {1620, 50, 300, 80}},     // over the right edge of the left monitor
        {{1000, 1050, 300, 80}, {1000, 900, 300, 80}},  // 100 above the bottom edge
        {{-500, -40, 300, 80}, {0, 0, 300, 80}},        // left of every monitor: clamped to 0
        {{2500, 200, 300, 80}, {2500, 200, 300, 80}},   // beyond the left one, inside the right one
        {{5000, 200, 300, 80}, {2580, 200, 300, 80}},   // right of the right monitor's logical edge
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_to_nearest_monitor(two, c.in), c.out) << c.in.x << "," << c.in.y;
    }
}

TEST(FitToNearestMonitor, TiesGoToTheFirstAndNoMonitorsGiveNothing) {
    const std::vector<Monitor> apart{monitor(0, 0, 100, 100, 1), monitor(300, 0, 100, 100, 1)};
    EXPECT_EQ(fit_to_nearest_monitor(apart, {200, 0, 10, 10}), (Rect{90, 0, 10, 10}));
    EXPECT_FALSE(fit_to_nearest_monitor({}, {0, 0, 10, 10}));
    // A monitor whose scale cannot be read counts at scale 1.
    const std::vector<Monitor> broken{monitor(0, 0, 1000, 800, 0)};
    EXPECT_EQ(fit_to_nearest_monitor(broken, {2000, 0, 100, 50}), (Rect{900, 0, 100, 50}));
}

TEST(PlaceToolbar, StatePositionWidgetCornerOrCentre) {
    const std::vector<Monitor> screens{monitor(0, 0, 2560, 1600, 1.25, true)};
    const auto primary = screens[0];
    const window_shell::Size size{300, 80};

    auto placed = place_toolbar(Json::parse(R"({"x":4000,"y":250})"), size, false, screens, primary);
    EXPECT_EQ(placed.position, (Point{1748, 250}));  // 2048 logical wide
    placed = place_toolbar(Json::parse(R"({"x":0,"y":250})"), size, true, screens, primary);
    EXPECT_EQ(placed.position, (Point{300, 1180}));  // 1280 logical high, 100 above
    placed = place_toolbar(Json::parse(R"({"x":0,"y":250})"), size, false, screens, primary);
    EXPECT_FALSE(placed.position);
    EXPECT_TRUE(placed.center);
    placed = place_toolbar(Json::parse(R"({"x":"10","y":250})"), size, true, screens, std::nullopt);
    EXPECT_FALSE(placed.position);
    EXPECT_FALSE(placed.center);
}

TEST(Drag, WhoMovesTheWindowIsDecidedOnce) {
    const ToolbarDrag drag{{100, 100}, {500, 400}, DragMode::watching};
    EXPECT_FALSE(settle_drag(drag, {105, 104}, {500, 400}));
    EXPECT_EQ(settle_drag(drag, {108, 100}, {500, 400}), DragMode::following);
    EXPECT_EQ(settle_drag(drag, {101, 100}, {501, 400}), DragMode::platform);
    EXPECT_EQ(settle_drag(drag, {200, 100}, {500.6, 400.9}), DragMode::platform);
    EXPECT_EQ(follow_cursor(drag, {130, 90}), (Point{530, 390}));
}

TEST(Scale, OnlyPositiveNormalNumbersDivide) {
    EXPECT_TRUE(usable_scale(1.25));
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
        EXPECT_FALSE(usable_scale(bad)) << bad;
    }
}

}  // namespace
}  // namespace zorvi::shell

/*
 * Checks the manual clock for exact movement and the system clock only within bounds, since real
 * time passes between its calls.
 */
#include "os/clock.h"

#include <gtest/gtest.h>

namespace zorvi::os {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    const auto start = std::chrono::system_clock::time_point(1'000s);
    ManualClock clock(start);
    // Through the base reference, sleep_for must advance the same times that advance does: 250 ms
    // + 1 s = 1250 ms.
    const Clock& as_clock = clock;
    const auto steady = as_clock.steady_now();
    as_clock.sleep_for(250ms);
    clock.advance(1s);
    EXPECT_EQ(as_clock.steady_now() - steady, 1250ms);
    EXPECT_EQ(as_clock.system_now(), start + 1250ms);
    clock.set_system_time(start);
    EXPECT_EQ(as_clock.system_now(), start);
    EXPECT_EQ(as_clock.steady_now() - steady, 1250ms);
}

TEST(Clock, SystemClockFollowsTheSystem) {
    const SystemClock clock;
    const auto before = std::chrono::system_clock::now();
    const auto now = clock.system_now();
    EXPECT_GE(now, before);
    // The wide margin tolerates a slow or busy machine.
    EXPECT_LE(now - before, 5s);
    const auto steady = clock.steady_now();
    clock.sleep_for(1ms);
    EXPECT_GE(clock.steady_now() - steady, 1ms);
}

}  // namespace
}  // namespace zorvi::os

#include "js/uk_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::js {
namespace {

constexpr double hour_ms = 3'600'000;

struct OffsetCase {
    double utc_ms;
    double offset_ms;
};

TEST(UkOffsetAt, FollowsTheHistoryOfTheZone) {
    const OffsetCase cases[] = {
        {-3852662325001.0, -75'000},     // local mean time, just before 1847-12-01T00:01:15Z
        {-3852662325000.0, 0},           // railway time from then on
        {-1691964000001.0, 0},           // 1916-05-21T02:00Z, the first summer time
        {-1691964000000.0, hour_ms},     //
        {-904518000000.0, 2 * hour_ms},  // 1941-05-04T01:00Z, double summer time
        {-59004000000.0, hour_ms},       // 1968-02-18T02:00Z, the three years of standard summer time
        {57722399999.0, hour_ms},        // 1971-10-31T02:00Z, their end
        {57722400000.0, 0},              //
        {1743296399999.0, 0},            // 2025-03-30T01:00Z
        {1743296400000.0, hour_ms},      //
        {1761440399999.0, hour_ms},      // 2025-10-26T01:00Z
        {1761440400000.0, 0},            //
        {7234275600000.0, hour_ms},      // 2199-03-31T01:00Z, the last summer in the table
        {7252419600000.0, 0},            // 2199-10-27T01:00Z, the last row
        {7258118400000.0 + 180 * 86'400'000.0, 0},  // the summer of 2200 stays at 0
        {1743296400000.5, hour_ms},                 // fractions are truncated toward zero
        {-3852662325000.5, 0},
        {std::numeric_limits<double>::quiet_NaN(), hour_ms},  // counts as 1970-01-01, in standard summer time
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), -75'000},
    };
    for (const OffsetCase& c : cases) {
        EXPECT_EQ(uk_offset_at(c.utc_ms), c.offset_ms) << std::fixed << c.utc_ms;
    }
}

struct LocalCase {
    const char* what;
    double local_ms;
    double utc_ms;
};

TEST(UkLocalToUtc, SettlesSkippedAndRepeatedHours) {
    const LocalCase cases[] = {
        {"winter 2021-01-15T12:00", 1610712000000.0, 1610712000000.0},
        {"summer 2021-07-01T12:00", 1625140800000.0, 1625140800000.0 - hour_ms},
        {"skipped hour 2021-03-28T01:30", 1616895000000.0, 1616895000000.0},
        {"last minute before the skip 2021-03-28T00:59", 1616893140000.0, 1616893140000.0},
        {"first minute after the skip 2021-03-28T02:00", 1616896800000.0, 1616896800000.0 - hour_ms},
        {"repeated hour 2021-10-31T01:30", 1635643800000.0, 1635643800000.0 - hour_ms},
        {"after the repeat 2021-10-31T02:00", 1635645600000.0, 1635645600000.0},
        {"double summer time 1944-06-06T12:00", -806932800000.0, -806932800000.0 - 2 * hour_ms},
        {"local mean time 1800-01-01T00:00", -5364662400000.0, -5364662400000.0 + 75'000},
        {"summer after the table 2250-07-01T12:00", 8851636800000.0, 8851636800000.0},
    };
    for (const LocalCase& c : cases) {
        EXPECT_EQ(uk_local_to_utc(c.local_ms), c.utc_ms) << c.what;
    }
}

}  // namespace
}  // namespace zorvi::js

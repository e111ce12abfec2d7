#include "js/time_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::js {
namespace {

using namespace std::chrono;

TEST(JsIsoString, FormatsAsToIsoString) {
    const std::pair<double, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {1.9, "1970-01-01T00:00:00.001Z"},
        {-1.9, "1969-12-31T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300800000, "+010000-01-01T00:00:00.000Z"},
        {-62167219200000, "0000-01-01T00:00:00.000Z"},
        {-62167219200001, "-000001-12-31T23:59:59.999Z"},
        {8.64e15, "+275760-09-13T00:00:00.000Z"},
        {-8.64e15, "-271821-04-20T00:00:00.000Z"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(to_iso_string(time), text) << time;
        EXPECT_EQ(js_iso_string(time), text) << time;
    }
}

TEST(JsIsoString, InvalidTimeValuesHaveNoText) {
    for (const double time :
         {std::nan(""), std::numeric_limits<double>::infinity(), 8.64e15 + 1, -8.64e15 - 1}) {
        EXPECT_FALSE(to_iso_string(time)) << time;
        const auto text = js_iso_string(time);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), "Invalid time value");
    }
}

TEST(JsNow, WholeMillisecondsRoundedDownAndNeverBefore1970) {
    const system_clock::time_point epoch{};
    EXPECT_EQ(time_value_at(epoch + microseconds(1'999)), 1.0);
    EXPECT_EQ(time_value_at(epoch + milliseconds(1'700'000'000'123)), 1'700'000'000'123.0);
    EXPECT_EQ(time_value_at(epoch - microseconds(1)), 0.0);
    EXPECT_EQ(time_value_at(epoch - hours(24 * 365)), 0.0);

    const double now = now_ms();
    EXPECT_EQ(now, std::floor(now));
    EXPECT_GT(now, 1.7e12);
    EXPECT_GE(date_now_ms(), now);
}

}  // namespace
}  // namespace zorvi::js

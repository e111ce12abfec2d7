#include "js/uk_time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace zorvi::js {
namespace {

struct OffsetChange {
    std::int64_t utc_ms;     // the instant from which the offset applies
    std::int64_t offset_ms;  // UK civil time minus UTC
};

constexpr std::array uk_zone_table = std::to_array<OffsetChange>({
#include "js/uk_zone_table.inc"
});

constexpr std::int64_t local_mean_time_offset_ms = -75'000;
constexpr double day_ms = 86'400'000;

static_assert(uk_zone_table.size() == 565);
static_assert(std::ranges::is_sorted(uk_zone_table, {}, &OffsetChange::utc_ms));

// Truncates toward zero; NaN gives 0 and values beyond the range its nearest end.
std::int64_t to_instant(double ms) {
    if (std::isnan(ms)) {
        return 0;
    }
    if (ms >= 0x1p63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ms < -0x1p63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ms);
}

}  // namespace

double uk_offset_at(double utc_ms) {
    const std::int64_t instant = to_instant(utc_ms);
    const auto after = std::ranges::upper_bound(uk_zone_table, instant, {}, &OffsetChange::utc_ms);
    if (after == uk_zone_table.begin()) {
        return static_cast<double>(local_mean_time_offset_ms);
    }
    return static_cast<double>(std::prev(after)->offset_ms);
}

// The offset of a day earlier is the one in force before any change near the local time. Trying it, and then
// the offset that it leads to, settles both the skipped and the repeated hour.
double uk_local_to_utc(double local_ms) {
    const double before = uk_offset_at(local_ms - day_ms);
    const double tried = uk_offset_at(local_ms - before);
    if (tried == before) {
        return local_ms - before;
    }
    const double confirmed = uk_offset_at(local_ms - tried);
    return confirmed == tried ? local_ms - tried : local_ms - before;
}

}  // namespace zorvi::js

/*
 * Turns milliseconds since 1970 into calendar text, using integer arithmetic once the double has
 * passed a range check. The count is split into a day number, which becomes the date, and a
 * remainder within that day, which becomes the clock fields. In the other direction a clock
 * reading becomes a double.
 */
#include "js/time_value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace zorvi::js {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day number, day 0 being 1970-01-01: counted in 400-year eras that
// start on 1 March, so that the leap day falls at the end of each counted year.
[[nodiscard]] CivilDate civil_from_days(std::int64_t days) {
    // Moves day 0 to 0000-03-01, the start of an era.
    days += 719'468;
    // Division truncates toward zero, so negative days are lowered first: day -1 gives era -1 and
    // day 146 096 of it.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0, and five of them span 153 days. For 1970-01-01 the day of the
    // year is 306, giving shifted month 10, day 1 and month 1.
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

[[nodiscard]] std::string year_text(std::int64_t year) {
    if (year >= 0 && year <= 9999) {
        return fmt::format("{:04}", year);
    }
    return fmt::format("{}{:06}", year < 0 ? '-' : '+', std::llabs(year));
}

}  // namespace

std::optional<std::string> to_iso_string(double time_value) {
    // The negated `<=` also refuses NaN, and must come before the cast, which is undefined for
    // values that do not fit.
    if (!(std::fabs(time_value) <= max_time_value)) {
        return std::nullopt;
    }
    const auto t = static_cast<std::int64_t>(std::trunc(time_value));
    // Rounds down, so `ms` is never negative: -1 gives day -1 and 86 399 999 ms, printed as
    // 1969-12-31T23:59:59.999Z.
    const std::int64_t day = t >= 0 ? t / ms_per_day : -((-t + ms_per_day - 1) / ms_per_day);
    const std::int64_t ms = t - day * ms_per_day;
    const CivilDate date = civil_from_days(day);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year_text(date.year), date.month, date.day,
                       ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

double time_value_at(std::chrono::system_clock::time_point moment) {
    const auto since_1970 = std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    return since_1970 < 0 ? 0.0 : static_cast<double>(since_1970);
}

double now_ms() {
    return time_value_at(std::chrono::system_clock::now());
}

}  // namespace zorvi::js

namespace zorvi {

Result<std::string> js_iso_string(double time_value) {
    auto text = js::to_iso_string(time_value);
    if (!text) {
        return fail("Invalid time value");
    }
    return std::move(*text);
}

}  // namespace zorvi

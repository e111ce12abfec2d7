#include "release/timestamp.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <tuple>
#include <utility>

#include "release/white_space.h"

namespace zorvi::release {
namespace {

constexpr std::int64_t day_seconds = 86'400;

// One or more ASCII digits that fit 32 bits, and nothing else.
std::optional<std::uint32_t> read_digits(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> read_within(std::string_view text, std::uint32_t low, std::uint32_t high) {
    const std::optional<std::uint32_t> value = read_digits(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

// Cuts at `separator`: the text before it, and what follows (or nothing when it is absent).
std::pair<std::string_view, std::optional<std::string_view>> cut(std::string_view text, char separator) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        return {text, std::nullopt};
    }
    return {text.substr(0, at), text.substr(at + 1)};
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, counted in March-based 400-year eras.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t day_of_era = days - era * 146'097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t march_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * march_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(march_month < 10 ? march_month + 3 : march_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// "YYYY-M-D": exactly three pieces, a four-digit year, month 1 to 12 and day 1 to 31.
std::optional<std::int64_t> read_date_seconds(std::string_view date) {
    std::array<std::string_view, 3> pieces;
    std::optional<std::string_view> rest = date;
    for (std::string_view& piece : pieces) {
        if (!rest) {
            return std::nullopt;
        }
        std::tie(piece, rest) = cut(*rest, '-');
    }
    if (rest || pieces[0].size() != 4) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> year = read_digits(pieces[0]);
    const std::optional<std::uint32_t> month = read_within(pieces[1], 1, 12);
    const std::optional<std::uint32_t> day = read_within(pieces[2], 1, 31);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    return days_from_civil(*year, *month, *day) * day_seconds;
}

struct ZonedClock {
    std::string_view clock;
    std::int64_t offset_seconds = 0;  // east of UTC
};

// Splits the zone off the end of the time. An offset is "hh", "hh:mm" (pieces after a second colon are
// ignored) or, without a colon, "hhmm"; hours above 23 or minutes above 59 are refused.
std::optional<ZonedClock> split_zone(std::string_view time) {
    if (time.ends_with('Z') || time.ends_with('z')) {
        return ZonedClock{time.substr(0, time.size() - 1)};
    }
    const std::size_t sign = time.find_last_of("+-");
    if (sign == std::string_view::npos) {
        return ZonedClock{time};
    }
    auto [hours_text, after_hours] = cut(time.substr(sign + 1), ':');
    std::string_view minutes_text = after_hours ? cut(*after_hours, ':').first : std::string_view("0");
    if (!after_hours && hours_text.size() == 4) {
        minutes_text = hours_text.substr(2);
        hours_text = hours_text.substr(0, 2);
    }
    const std::optional<std::uint32_t> hours = read_within(hours_text, 0, 23);
    const std::optional<std::uint32_t> minutes = read_within(minutes_text, 0, 59);
    if (!hours || !minutes) {
        return std::nullopt;
    }
    const std::int64_t magnitude = std::int64_t{*hours} * 3600 + std::int64_t{*minutes} * 60;
    return ZonedClock{time.substr(0, sign), time[sign] == '-' ? -magnitude : magnitude};
}

// "h:m" or "h:m:s", with everything from the first full stop ignored; second 60 is a leap second.
std::optional<std::int64_t> read_clock_seconds(std::string_view clock) {
    clock = cut(clock, '.').first;
    const auto [hours_text, after_hours] = cut(clock, ':');
    if (!after_hours) {
        return std::nullopt;
    }
    const auto [minutes_text, seconds_text] = cut(*after_hours, ':');
    const std::optional<std::uint32_t> hours = read_within(hours_text, 0, 23);
    const std::optional<std::uint32_t> minutes = read_within(minutes_text, 0, 59);
    const std::optional<std::uint32_t> seconds =
        seconds_text ? read_within(*seconds_text, 0, 60) : std::optional<std::uint32_t>{0};
    if (!hours || !minutes || !seconds) {
        return std::nullopt;
    }
    return std::int64_t{*hours} * 3600 + std::int64_t{*minutes} * 60 + *seconds;
}

}  // namespace

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    text = trim_white_space(text);
    const std::size_t separator = text.find_first_of("Tt ");
    const std::optional<std::int64_t> date_seconds = read_date_seconds(text.substr(0, separator));
    if (!date_seconds) {
        return std::nullopt;
    }
    std::int64_t result = *date_seconds;
    if (separator != std::string_view::npos) {
        const std::optional<ZonedClock> zoned = split_zone(text.substr(separator + 1));
        const std::optional<std::int64_t> clock_seconds =
            zoned ? read_clock_seconds(zoned->clock) : std::nullopt;
        if (!clock_seconds) {
            return std::nullopt;
        }
        result += *clock_seconds - zoned->offset_seconds;
    }
    if (result < 0) {
        return std::nullopt;
    }
    return result;
}

std::string format_timestamp(std::uint64_t unix_seconds) {
    const auto days = static_cast<std::int64_t>(unix_seconds / day_seconds);
    const auto second_of_day = static_cast<unsigned>(unix_seconds % day_seconds);
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace zorvi::release

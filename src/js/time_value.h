// JavaScript's time values, milliseconds since 1970-01-01T00:00:00Z held as doubles: their ISO 8601
// text as Date.prototype.toISOString prints it, and the present moment as Date.now() gives it.
// Pure functions apart from the clock reading; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"

namespace zorvi::js {

// The greatest distance from 1970 that a JavaScript date can hold: 100 000 000 days.
inline constexpr double max_time_value = 8.64e15;

// "YYYY-MM-DDTHH:mm:ss.sssZ", years beyond 0 to 9999 as "+YYYYYY" or "-YYYYYY"; a fraction of a
// millisecond is dropped. Returns nothing for NaN, the infinities and values beyond `max_time_value`,
// which JavaScript holds as an invalid date.
[[nodiscard]] std::optional<std::string> to_iso_string(double time_value);

// The time value of a moment: whole milliseconds since 1970, rounded down; a moment before 1970 gives 0.
[[nodiscard]] double time_value_at(std::chrono::system_clock::time_point moment);

// The time value of the present moment, by the system clock.
[[nodiscard]] double now_ms();

[[nodiscard]] inline double date_now_ms() {
    return now_ms();
}

}  // namespace zorvi::js

namespace zorvi {

// `js::to_iso_string` for callers that report the invalid date as toISOString's error text,
// "Invalid time value".
[[nodiscard]] Result<std::string> js_iso_string(double time_value);

}  // namespace zorvi

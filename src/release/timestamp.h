// Whole Unix seconds as the updater meets them in text: the release date of a manifest, from which a
// deferral is counted, and the times it writes into logs and status answers. No zone data is involved:
// every text is UTC or carries its own offset.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::release {

// Reads "YYYY-M-D", optionally followed by "T", "t" or a blank and a time "h:m[:s][.fraction]" with an
// optional "Z"/"z" or offset "+hh", "+hhmm" or "+hh:mm" (or "-"). A time without a zone is UTC; the
// fraction is dropped; a day beyond the month's end runs into the next month; second 60 is accepted.
// Returns nothing when the text has any other shape, a field is out of range, or it lies before 1970.
[[nodiscard]] std::optional<std::int64_t> parse_timestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, with more year digits beyond 9999. Cannot fail.
[[nodiscard]] std::string format_timestamp(std::uint64_t unix_seconds);

}  // namespace zorvi::release

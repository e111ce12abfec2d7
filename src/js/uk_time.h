// UK civil time (the Europe/London zone) from a table of its offset changes compiled into the program:
// local mean time until December 1847, the summer and double summer times of the twentieth century, and the
// present rule (one hour from the last Sunday of March to the last Sunday of October, both at 01:00 UTC)
// up to 2199, after which the offset stays 0. The machine's own zone settings play no part.
//
// Pure functions over constant data; any thread may call them.
#pragma once

namespace zorvi::js {

// The offset of UK civil time from UTC, in milliseconds, that applies at the UTC instant `utc_ms`
// (milliseconds since 1970). Before the table it is local mean time, −75,000. NaN counts as 0 and values
// beyond the 64-bit range as its nearest end; there is no failure.
[[nodiscard]] double uk_offset_at(double utc_ms);

// The UTC time value of the UK local time value `local_ms`. A local time in the hour skipped in spring is
// read with the offset from before the change; one in the hour repeated in autumn gives the earlier instant.
[[nodiscard]] double uk_local_to_utc(double local_ms);

}  // namespace zorvi::js

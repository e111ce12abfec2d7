// Makes a text safe for a log: drops everything from the first XML or JSON payload on, masks long base64
// runs, ten-digit numbers in 3-3-4 groups and calendar dates, and caps the length. Every log line that may
// carry patient data passes through it. A pure function of its input; any thread, concurrently.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::integrations {

// The text before the first payload start ("<" and a letter, "/", "?" or "!"; "{" and white space and a
// double quote; "[" and white space and "{") followed by "[payload redacted: N chars]", N counting the
// dropped tail in UTF-16 code units; then each base64 run of 32 or more characters (up to two "=" after
// it), each 3-3-4 digit group and each date (yyyy-mm-dd or dd/mm/yyyy) that stands between ASCII word
// boundaries becomes "[redacted]"; a result of more than 512 UTF-16 code units is cut to its first 512
// characters followed by "…[truncated]".
[[nodiscard]] std::string redact_text(std::string_view text);

}  // namespace zorvi::integrations

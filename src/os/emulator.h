// Whether this Windows program runs under Wine rather than on Windows. Tests ask it to skip the few checks
// that Wine cannot hold (it accepts any TLS certificate, has no toast runtime, ...); the product never
// decides anything on it. Any thread.
#pragma once

namespace zorvi::os {

// True when the process runs under Wine; false on Windows and on Linux.
[[nodiscard]] bool running_under_wine();

}  // namespace zorvi::os

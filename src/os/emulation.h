// Whether the program runs under Wine rather than on Windows itself, for tests that must leave out what
// Wine does not do. Any thread.
#pragma once

namespace zorvi::os {

// True when the system is Wine; false on Windows and on Linux, and when it cannot be told.
[[nodiscard]] bool running_under_wine();

}  // namespace zorvi::os

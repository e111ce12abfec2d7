// The signal with which a starting stage two tells the launcher that it is up: the file that the
// launcher named in ZORVI_DESKTOP_READY_FILE, holding the current Unix time in milliseconds. Any thread.
#pragma once

#include <chrono>
#include <string>

#include "release/data_paths.h"

namespace zorvi::release {

// Decimal milliseconds since 1970, no sign, padding or line end; 0 for an earlier time.
[[nodiscard]] std::string ready_file_content(std::chrono::system_clock::time_point now);

// Writes the ready file when one was asked for. The folder is not created and a failed write is ignored:
// the launcher then counts the start as failed, which is the truth.
void signal_ready_file(const EnvSnapshot& env);

}  // namespace zorvi::release

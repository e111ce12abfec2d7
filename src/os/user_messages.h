// Messages for the person at the machine from programs without a window: an error message box and the
// standard-error stream. Any thread.
#pragma once

#include <string_view>

namespace zorvi::os {

// Windows: a message box without an owner window, an OK button and the error icon, returning when the user
// closes it. Linux: "title: text" and a line end on standard error.
void show_error_message(std::string_view title, std::string_view text);

// Writes the bytes to standard error in one call. Returns false when the process has no standard error or
// the write failed; callers go on either way.
bool write_standard_error(std::string_view text);

}  // namespace zorvi::os

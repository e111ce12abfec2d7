/*
 * Formats a message as one "title: text" line and writes it to standard error with direct system
 * calls, looping until all of it is out.
 */
#include "os/user_messages.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zorvi::os {

void show_error_message(std::string_view title, std::string_view text) {
    std::string line(title);
    line.append(": ").append(text).append("\n");
    (void)write_standard_error(line);
}

bool write_standard_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(STDERR_FILENO, text.data(), text.size());
        if (count < 0) {
            // A signal interrupted the call before any byte went out, so the same text is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace zorvi::os

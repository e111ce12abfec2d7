/*
 * Reads this process's environment from environ and its arguments from /proc, and passes each text
 * through to_valid_utf8.
 */
#include "os/environment.h"

#include "base/unicode.h"
#include "os/file_system.h"

extern char** environ;

namespace zorvi::os {

std::vector<std::string> environment_block_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.push_back(unicode::to_valid_utf8(*entry));
    }
    return entries;
}

std::vector<std::string> command_line_arguments() {
    // The kernel ends each argument with a NUL, so empty arguments survive: the bytes a NUL NUL b
    // NUL give "a", "" and "b". An unreadable file gives an empty list.
    const std::string bytes = read_file("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        arguments.push_back(unicode::to_valid_utf8(std::string_view(bytes).substr(start, end - start)));
        start = end + 1;
    }
    return arguments;
}

}  // namespace zorvi::os

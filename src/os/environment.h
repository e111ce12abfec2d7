// The process's environment and command line, captured as UTF-8. A variable or argument that is not valid
// Unicode never stops the start: Windows' wide strings and Linux' bytes are decoded with U+FFFD in place of
// what is ill-formed. Capturing reads process-wide state: call it once at start, from the main thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::os {

// Variable name to value, names exactly as the environment block lists them (case kept; hidden entries
// such as "=C:" included).
using EnvSnapshot = std::map<std::string, std::string>;

// The process's environment block as it is now (platform layer).
[[nodiscard]] std::vector<std::string> environment_block_entries();

// Splits each "name=value" entry at the first equals sign that is not its first character; an entry
// without one is a name with the empty value. When a name occurs twice, the later entry wins.
[[nodiscard]] EnvSnapshot parse_environment_entries(std::span<const std::string> entries);

// parse_environment_entries of environment_block_entries().
[[nodiscard]] EnvSnapshot capture_environment();

// The command line as arguments, element 0 being the program path. Windows splits the process's own
// command line by split_windows_command_line; Linux takes the arguments the kernel passed.
[[nodiscard]] std::vector<std::string> command_line_arguments();

}  // namespace zorvi::os

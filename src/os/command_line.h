// Windows command-line text: how a program's command line splits into arguments, and how arguments are
// quoted so that the child splits them back exactly. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::os {

// The standard rules: the first token (the program path) ends at the first blank or tab outside double
// quotes and knows no backslash escapes; later tokens follow the backslash-and-quote rules (2n backslashes
// and a quote give n backslashes and toggle quoting, 2n+1 give n and a literal quote, "" inside quotes is a
// literal quote). An empty command line gives no arguments.
[[nodiscard]] std::vector<std::string> split_windows_command_line(std::string_view command_line);

// One argument as the command line must carry it: unchanged when it is non-empty and holds no blank, tab,
// line feed, vertical tab or quote; otherwise in quotes with the backslashes before a quote or the end
// doubled.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);

// The command line that starts `program` with `arguments`: the program in quotes (a Windows path holds no
// quote), then each argument quoted. Fails with invalid_parameter when the program holds a quote or any
// text holds a NUL character.
[[nodiscard]] Result<std::string, Error> windows_command_line(std::string_view program,
                                                              const std::vector<std::string>& arguments);

}  // namespace zorvi::os

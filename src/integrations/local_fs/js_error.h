// The error record of the file modules, shaped like a JavaScript Error so that the page sees what Node's
// file functions would have thrown: a message, an optional code and the name "Error" or "TypeError". Also
// the Node-style texts of failed file-system calls and of arguments of the wrong type. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "os/error.h"

namespace zorvi::local_fs {

struct JsError {
    std::string message;
    std::optional<std::string> code;
    std::string name = "Error";

    // {name, message[, code]} for a reply.
    [[nodiscard]] Json to_json() const;
    // The code, or "UNKNOWN" for an error without one: the word that diagnostic lines end with.
    [[nodiscard]] std::string_view code_or_unknown() const;
};

// A plain error: name "Error", no code.
[[nodiscard]] JsError plain_error(std::string message);

// The Node code of an operating-system error ("ENOENT", "EPERM", ...; "UNKNOWN" for the rest). Access
// denied by the system is EPERM; EACCES comes only from a file the system cannot reach.
[[nodiscard]] std::string_view io_error_code(const os::Error& error);

// "CODE: its text, syscall 'path'" with the code of `io_error_code`; the path as the caller received it.
[[nodiscard]] JsError node_fs_error(const os::Error& error, std::string_view syscall, std::string_view path);

// The same error for a code of the table (EINVAL, ENOMEM, ...) without an operating-system error behind it.
[[nodiscard]] JsError node_fs_error_of_code(std::string_view code, std::string_view syscall,
                                            std::string_view path);

// 'The "name" argument must be <expected>. Received ...' as a TypeError with code ERR_INVALID_ARG_TYPE.
// `value` is null for a missing value.
[[nodiscard]] JsError invalid_arg_type_error(std::string_view name, std::string_view expected,
                                             const Json* value);

// The line "<what> <code>" on standard error: the form of the modules' diagnostic lines.
void log_failure(std::string_view what, const JsError& error);
// One line on standard error.
void log_line(std::string_view line);

}  // namespace zorvi::local_fs

/*
 * Turns system error numbers and wrongly typed JSON values into error records with Node's wording,
 * and writes diagnostic lines to standard error. A failed file call passes through two tables: the
 * first maps the error number to a code, the second maps the code to its text. A caller that
 * already has a code enters at the second step. The tables are constant and the functions share no
 * other state, so they need no lock.
 */
#include "integrations/local_fs/js_error.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "integrations/conventions.h"
#include "integrations/local_fs/value_text.h"

namespace zorvi::local_fs {
namespace {

// Both views point at string literals, so they stay valid for the whole run and can be handed out
// without a copy.
struct CodeText {
    std::string_view code;
    std::string_view text;
};

// A code without a row here still appears in the message, followed by "unknown error" as its text.
constexpr CodeText code_texts[] = {
    {"ENOENT", "no such file or directory"},
    {"EACCES", "permission denied"},
    {"EPERM", "operation not permitted"},
    {"EISDIR", "illegal operation on a directory"},
    {"ENOTDIR", "not a directory"},
    {"EMFILE", "too many open files"},
    {"ENOSPC", "no space left on device"},
    {"EROFS", "read-only file system"},
    {"ENOTEMPTY", "directory not empty"},
    {"ENAMETOOLONG", "name too long"},
    {"ELOOP", "too many symbolic links encountered"},
    {"EEXIST", "file already exists"},
    {"EBUSY", "resource busy or locked"},
    {"EINVAL", "invalid argument"},
    {"EINTR", "interrupted system call"},
    {"EBADF", "bad file descriptor"},
    {"EIO", "i/o error"},
    {"ENOMEM", "not enough memory"},
    {"UNKNOWN", "unknown error"},
};

// Several numbers may share one code, so a code cannot be turned back into the number it came
// from.
struct SystemCode {
    std::uint32_t number;
    std::string_view code;
};

// Both builds report Windows error numbers (the Linux layer translates errno), so this one table decides.
constexpr SystemCode system_codes[] = {
    {os::win_error::file_not_found, "ENOENT"},
    {os::win_error::path_not_found, "ENOENT"},
    {os::win_error::invalid_drive, "ENOENT"},
    {os::win_error::bad_netpath, "ENOENT"},
    {os::win_error::bad_net_name, "ENOENT"},
    {os::win_error::invalid_name, "ENOENT"},
    {os::win_error::bad_pathname, "ENOENT"},
    {1231, "ENOENT"},  // ERROR_NETWORK_UNREACHABLE
    {os::win_error::too_many_open_files, "EMFILE"},
    {os::win_error::access_denied, "EPERM"},
    {os::win_error::invalid_handle, "EBADF"},
    {os::win_error::not_enough_memory, "ENOMEM"},
    {14, "ENOMEM"},  // ERROR_OUTOFMEMORY
    {os::win_error::write_protect, "EROFS"},
    {os::win_error::sharing_violation, "EBUSY"},
    {os::win_error::lock_violation, "EBUSY"},
    {os::win_error::busy, "EBUSY"},
    {os::win_error::handle_disk_full, "ENOSPC"},
    {os::win_error::disk_full, "ENOSPC"},
    {os::win_error::file_exists, "EEXIST"},
    {os::win_error::already_exists, "EEXIST"},
    {os::win_error::invalid_parameter, "EINVAL"},
    {os::win_error::dir_not_empty, "ENOTEMPTY"},
    {os::win_error::filename_exceeds_range, "ENAMETOOLONG"},
    {os::win_error::directory, "ENOTDIR"},
    {os::win_error::io_device, "EIO"},
    {os::win_error::cant_access_file, "EACCES"},
    {os::win_error::cant_resolve_filename, "ELOOP"},
};

std::string_view text_of(std::string_view code) {
    for (const auto& row : code_texts) {
        if (row.code == code)
            return row.text;
    }
    return "unknown error";
}

// The null pointer must be tested first, because each later test dereferences the value. The
// string case comes last and relies on the other kinds having been ruled out.
std::string received_part(const Json* value) {
    if (value == nullptr)
        return "Received undefined";
    if (value->is_null())
        return "Received null";
    if (value->is_boolean())
        return std::string("Received type boolean (") + (value->get<bool>() ? "true" : "false") + ")";
    // value_text writes the number without an exponent, so 1e21 appears as a 1 followed by 21
    // zeros.
    if (value->is_number())
        return "Received type number (" + value_text(value) + ")";
    if (value->is_array())
        return "Received an instance of Array";
    if (value->is_object())
        return "Received an instance of Object";
    return "Received type string ('" + value->get<std::string>() + "')";
}

}  // namespace

Json JsError::to_json() const {
    if (code)
        return integrations::error_object(name, message, *code);
    return integrations::error_object(name, message);
}

// The view points into this object's `code`, so it must not outlive the error it was taken from.
std::string_view JsError::code_or_unknown() const {
    return code ? std::string_view(*code) : std::string_view("UNKNOWN");
}

// The braces fill the fields by position (message, code, name), so reordering the fields of
// JsError would change what is built here.
JsError plain_error(std::string message) {
    return JsError{std::move(message), std::nullopt, "Error"};
}

// Scans for the first row with the number. One that is not listed, such as file_too_large, gives
// "UNKNOWN".
std::string_view io_error_code(const os::Error& error) {
    for (const auto& row : system_codes) {
        if (row.number == error.code)
            return row.code;
    }
    return "UNKNOWN";
}

// For "ENOENT", "open" and "a.pdf" the message is "ENOENT: no such file or directory, open
// 'a.pdf'". The path is inserted as it is, without escaping quotes.
JsError node_fs_error_of_code(std::string_view code, std::string_view syscall, std::string_view path) {
    std::string message;
    message.append(code).append(": ").append(text_of(code)).append(", ");
    message.append(syscall).append(" '").append(path).append("'");
    return JsError{std::move(message), std::string(code), "Error"};
}

JsError node_fs_error(const os::Error& error, std::string_view syscall, std::string_view path) {
    return node_fs_error_of_code(io_error_code(error), syscall, path);
}

// `expected` has to bring its own "of type", since only "must be " is put before it: "of type
// string" with the value 5 ends in "must be of type string. Received type number (5)".
JsError invalid_arg_type_error(std::string_view name, std::string_view expected, const Json* value) {
    std::string message = "The \"";
    message.append(name).append("\" argument must be ").append(expected).append(". ");
    message.append(received_part(value));
    return JsError{std::move(message), "ERR_INVALID_ARG_TYPE", "TypeError"};
}

// The newline is added first so that one fwrite carries the whole line; separate writes could be
// interleaved with those of other threads. The length is explicit, so a NUL byte does not cut the
// line short.
void log_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Logs the code alone and leaves out the message, which can contain the path of a user's file.
void log_failure(std::string_view what, const JsError& error) {
    std::string line(what);
    line.push_back(' ');
    line.append(error.code_or_unknown());
    log_line(line);
}

}  // namespace zorvi::local_fs

/*
 * Turns errno values into errors that carry Windows system error numbers. A linear search of one
 * table supplies the number. An errno missing from the table travels on with
 * win_error::application_bit set, and that bit decides whether errno_error builds a system error
 * or one with the Linux description.
 */
#include "os/linux/errno_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace zorvi::os {
namespace {

struct Translation {
    int error_number;
    std::uint32_t code;
};

// What Windows reports for the same failure. ENOTDIR mostly means that a parent in the path is a file, which
// Windows reports as a missing path.
constexpr Translation translations[] = {
    {EPERM, win_error::access_denied},
    {ENOENT, win_error::file_not_found},
    {ESRCH, win_error::invalid_parameter},
    {EINTR, win_error::operation_aborted},
    {EIO, win_error::io_device},
    {ENXIO, win_error::file_not_found},
    {E2BIG, win_error::filename_exceeds_range},
    {ENOEXEC, win_error::bad_exe_format},
    {EBADF, win_error::invalid_handle},
    {ECHILD, win_error::invalid_parameter},
    {EAGAIN, win_error::busy},
    {ENOMEM, win_error::not_enough_memory},
    {EACCES, win_error::access_denied},
    {EBUSY, win_error::busy},
    {EEXIST, win_error::file_exists},
    {EXDEV, win_error::not_same_device},
    {ENOTDIR, win_error::path_not_found},
    {EISDIR, win_error::access_denied},
    {EINVAL, win_error::invalid_parameter},
    {ENFILE, win_error::too_many_open_files},
    {EMFILE, win_error::too_many_open_files},
    {ETXTBSY, win_error::sharing_violation},
    {EFBIG, win_error::file_too_large},
    {ENOSPC, win_error::disk_full},
    {ESPIPE, win_error::invalid_parameter},
    {EROFS, win_error::write_protect},
    {EMLINK, win_error::cant_access_file},
    {EPIPE, win_error::broken_pipe},
    {ENAMETOOLONG, win_error::filename_exceeds_range},
    {ENOSYS, win_error::call_not_implemented},
    {ENOTEMPTY, win_error::dir_not_empty},
    {ELOOP, win_error::cant_resolve_filename},
    {EOPNOTSUPP, win_error::not_supported},
    {ETIMEDOUT, win_error::timeout},
    {EDQUOT, win_error::disk_quota_exceeded},
    {EILSEQ, win_error::no_unicode_translation},
};

}  // namespace

std::uint32_t windows_error_of_errno(int error_number) {
    for (const auto& translation : translations) {
        if (translation.error_number == error_number) {
            return translation.code;
        }
    }
    // The bit keeps an untranslated errno from being taken for the Windows code of the same value.
    return win_error::application_bit | static_cast<std::uint32_t>(error_number);
}

Error errno_error(std::string_view call, const std::filesystem::path& path) {
    // errno is read on entry, so nothing that may change it should run between the failed call and
    // this one.
    return errno_error(errno, call, path);
}

// Serves calls such as posix_spawn and getpwuid_r, which return their error number instead of
// setting errno.
Error errno_error(int error_number, std::string_view call, const std::filesystem::path& path) {
    const std::uint32_t code = windows_error_of_errno(error_number);
    if ((code & win_error::application_bit) == 0) {
        return system_error(code, call, path);
    }
    // No Windows number: keep the system's own text and number.
    const char* text = strerrordesc_np(error_number);
    // strerrordesc_np returns null for a number it does not know, hence the fallback text.
    Error error = error_with_message(
        code, fmt::format("{} (os error {})", text != nullptr ? text : "Unknown error", code));
    // error_with_message receives only the code and the text, so the call and the path are added
    // here.
    error.call = std::string(call);
    error.path = path;
    return error;
}

}  // namespace zorvi::os

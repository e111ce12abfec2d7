/*
 * Builds Error values from Windows error numbers and sorts them into classes of failure. Texts
 * come from one constant table, searched by binary search, and system_error joins the text with
 * the number. The is_ methods look at the code alone, never at the message, so an error with its
 * own sentence is classified just like one with the system's text.
 */
#include "os/error.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace zorvi::os {
namespace {

// One row of the table; the text views a string literal, so it stays valid for the whole run.
struct ErrorText {
    std::uint32_t code;
    std::string_view text;
};

// The system's English texts, sorted by code.
constexpr std::array error_texts = std::to_array<ErrorText>({
    {win_error::success, "The operation completed successfully."},
    {win_error::invalid_function, "Incorrect function."},
    {win_error::file_not_found, "The system cannot find the file specified."},
    {win_error::path_not_found, "The system cannot find the path specified."},
    {win_error::too_many_open_files, "The system cannot open the file."},
    {win_error::access_denied, "Access is denied."},
    {win_error::invalid_handle, "The handle is invalid."},
    {win_error::not_enough_memory, "Not enough memory resources are available to process this command."},
    {win_error::invalid_data, "The data is invalid."},
    {win_error::invalid_drive, "The system cannot find the drive specified."},
    {win_error::not_same_device, "The system cannot move the file to a different disk drive."},
    {win_error::write_protect, "The media is write protected."},
    {win_error::gen_failure, "A device attached to the system is not functioning."},
    {win_error::sharing_violation,
     "The process cannot access the file because it is being used by another process."},
    {win_error::lock_violation,
     "The process cannot access the file because another process has locked a portion of the file."},
    {win_error::handle_eof, "Reached the end of the file."},
    {win_error::handle_disk_full, "The disk is full."},
    {win_error::not_supported, "The request is not supported."},
    {win_error::bad_netpath, "The network path was not found."},
    {win_error::bad_net_name, "The network name cannot be found."},
    {win_error::file_exists, "The file exists."},
    {win_error::invalid_parameter, "The parameter is incorrect."},
    {win_error::broken_pipe, "The pipe has been ended."},
    {win_error::disk_full, "There is not enough space on the disk."},
    {win_error::call_not_implemented, "This function is not supported on this system."},
    {win_error::sem_timeout, "The semaphore timeout period has expired."},
    {win_error::insufficient_buffer, "The data area passed to a system call is too small."},
    {win_error::invalid_name, "The filename, directory name, or volume label syntax is incorrect."},
    {win_error::dir_not_empty, "The directory is not empty."},
    {win_error::path_busy, "The path specified cannot be used at this time."},
    {win_error::bad_pathname, "The specified path is invalid."},
    {win_error::busy, "The requested resource is in use."},
    {win_error::already_exists, "Cannot create a file when that file already exists."},
    {win_error::bad_exe_format, "The program is not a valid Win32 application."},
    {win_error::filename_exceeds_range, "The filename or extension is too long."},
    {win_error::file_too_large, "The file size exceeds the limit allowed and cannot be saved."},
    {win_error::no_data, "The pipe is being closed."},
    {win_error::more_data, "More data is available."},
    {win_error::wait_timeout, "The wait operation timed out."},
    {win_error::no_more_items, "No more data is available."},
    {win_error::directory, "The directory name is invalid."},
    {win_error::delete_pending, "The file cannot be opened because it is in the process of being deleted."},
    {win_error::directory_not_supported, "An operation is not supported on a directory."},
    {win_error::operation_aborted,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {win_error::no_unicode_translation,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {win_error::io_device, "The request could not be performed because of an I/O device error."},
    {win_error::not_found, "Element not found."},
    {win_error::user_mapped_file,
     "The requested operation cannot be performed on a file with a user-mapped section open."},
    {win_error::disk_quota_exceeded,
     "The requested operation cannot be completed due to disk quota restrictions."},
    {win_error::privilege_not_held, "A required privilege is not held by the client."},
    {win_error::timeout, "This operation returned because the timeout period expired."},
    {win_error::cant_access_file, "The file cannot be accessed by the system."},
    {win_error::cant_resolve_filename, "The name of the file cannot be resolved by the system."},
    {win_error::not_a_reparse_point, "The file or directory is not a reparse point."},
});

// The binary search in system_error_text needs this order, so a row added in the wrong place stops
// the build instead of making lookups miss.
static_assert(std::ranges::is_sorted(error_texts, {}, &ErrorText::code));

// The array reference lets callers pass a braced list and deduces its length N from it.
template <std::size_t N>
bool is_one_of(std::uint32_t code, const std::uint32_t (&codes)[N]) {
    return std::ranges::find(codes, code) != std::end(codes);
}

}  // namespace

std::string_view system_error_text(std::uint32_t code) {
    // lower_bound gives the first row whose code is not less than the one sought, so a hit must
    // still be compared. Code 7 has no row and lands on 8, which gives "Unknown error."; a code
    // above the last row gives end(), which must be tested before it is dereferenced.
    const auto found = std::ranges::lower_bound(error_texts, code, {}, &ErrorText::code);
    if (found == error_texts.end() || found->code != code) {
        return "Unknown error.";
    }
    return found->text;
}

// For code 2 the message reads "The system cannot find the file specified. (os error 2)". A code
// without a row still shows its number after "Unknown error.", so the cause can be looked up. The
// call and the path are stored apart and do not appear in the message.
Error system_error(std::uint32_t code, std::string_view call, const std::filesystem::path& path) {
    return Error{code, fmt::format("{} (os error {})", system_error_text(code), code), std::string(call),
                 path};
}

// Adds no "(os error N)" and leaves call and path empty.
Error error_with_message(std::uint32_t code, std::string message) {
    return Error{code, std::move(message), {}, {}};
}

// Uses not_supported, one of the two codes that is_unavailable accepts, so callers can recognise
// the result by that method.
Error unavailable_error(std::string_view call) {
    return system_error(win_error::not_supported, call);
}

// Covers a missing drive, server or share as well as a missing file or folder. The code
// win_error::not_found (1168, "Element not found.") is not among them.
bool Error::is_not_found() const {
    return is_one_of(code, {win_error::file_not_found, win_error::path_not_found, win_error::invalid_drive,
                            win_error::bad_netpath, win_error::bad_net_name});
}

// Only code 5 counts; write_protect and privilege_not_held do not.
bool Error::is_access_denied() const {
    return code == win_error::access_denied;
}

// A file whose deletion is pending is not counted here, though it cannot be opened either.
bool Error::is_in_use() const {
    return is_one_of(code, {win_error::sharing_violation, win_error::lock_violation, win_error::busy,
                            win_error::path_busy, win_error::user_mapped_file});
}

// Windows has two numbers for a full disk, 39 and 112; a used-up quota counts too, as the write
// fails for want of space in each case.
bool Error::is_disk_full() const {
    return is_one_of(code,
                     {win_error::handle_disk_full, win_error::disk_full, win_error::disk_quota_exceeded});
}

// Both numbers are needed: Windows reports 80 when CreateFile must create a new file that exists,
// and 183 when CreateDirectory meets an existing name.
bool Error::is_already_existing() const {
    return is_one_of(code, {win_error::file_exists, win_error::already_exists});
}

// Three numbers stand for an expired wait: 121, 258 and 1460.
bool Error::is_timed_out() const {
    return is_one_of(code, {win_error::sem_timeout, win_error::wait_timeout, win_error::timeout});
}

// Failed Unicode conversion has its own code, 1113, and does not count.
bool Error::is_invalid_data() const {
    return code == win_error::invalid_data;
}

// Takes in call_not_implemented besides the code that unavailable_error sets.
bool Error::is_unavailable() const {
    return is_one_of(code, {win_error::not_supported, win_error::call_not_implemented});
}

}  // namespace zorvi::os

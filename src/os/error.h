// The error of an operating-system call. Every build speaks in Windows system error numbers: the Windows
// layer keeps the number the system gave, and the Linux layer translates errno into the number Windows
// would give for the same failure, so one table gives codes and texts and callers classify failures the
// same way on both. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorvi::os {

// The Windows system error numbers that this system names. Others pass through unchanged.
namespace win_error {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t invalid_data = 13;
inline constexpr std::uint32_t invalid_drive = 15;
inline constexpr std::uint32_t not_same_device = 17;
inline constexpr std::uint32_t write_protect = 19;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t lock_violation = 33;
inline constexpr std::uint32_t handle_eof = 38;
inline constexpr std::uint32_t handle_disk_full = 39;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t bad_netpath = 53;
inline constexpr std::uint32_t bad_net_name = 67;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t broken_pipe = 109;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t call_not_implemented = 120;
inline constexpr std::uint32_t sem_timeout = 121;
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t dir_not_empty = 145;
inline constexpr std::uint32_t path_busy = 148;
inline constexpr std::uint32_t bad_pathname = 161;
inline constexpr std::uint32_t busy = 170;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t bad_exe_format = 193;
inline constexpr std::uint32_t filename_exceeds_range = 206;
inline constexpr std::uint32_t file_too_large = 223;
inline constexpr std::uint32_t no_data = 232;
inline constexpr std::uint32_t more_data = 234;
inline constexpr std::uint32_t wait_timeout = 258;
inline constexpr std::uint32_t no_more_items = 259;
inline constexpr std::uint32_t directory = 267;
inline constexpr std::uint32_t delete_pending = 303;
inline constexpr std::uint32_t directory_not_supported = 336;
inline constexpr std::uint32_t operation_aborted = 995;
inline constexpr std::uint32_t no_unicode_translation = 1113;
inline constexpr std::uint32_t io_device = 1117;
inline constexpr std::uint32_t not_found = 1168;
inline constexpr std::uint32_t user_mapped_file = 1224;
inline constexpr std::uint32_t disk_quota_exceeded = 1295;
inline constexpr std::uint32_t privilege_not_held = 1314;
inline constexpr std::uint32_t timeout = 1460;
inline constexpr std::uint32_t cant_access_file = 1920;
inline constexpr std::uint32_t cant_resolve_filename = 1921;
inline constexpr std::uint32_t not_a_reparse_point = 4390;
// Bit 29 marks a number that the application defined; the Linux layer puts an errno it cannot
// translate below it, so that the original cause is still recorded.
inline constexpr std::uint32_t application_bit = 0x2000'0000;
}  // namespace win_error

struct Error {
    // The Windows system error number.
    std::uint32_t code = win_error::gen_failure;
    // What to show a person: the system's text for the code and "(os error N)", or an own sentence.
    std::string message;
    // The system call's word ("open", "rename", "scandir", ...) and the path it was given, when known.
    std::string call;
    std::filesystem::path path;

    [[nodiscard]] bool is_not_found() const;
    [[nodiscard]] bool is_access_denied() const;
    // Sharing and lock violations and busy resources: another program holds the file.
    [[nodiscard]] bool is_in_use() const;
    [[nodiscard]] bool is_disk_full() const;
    [[nodiscard]] bool is_already_existing() const;
    [[nodiscard]] bool is_timed_out() const;
    [[nodiscard]] bool is_invalid_data() const;
    // The facility does not exist on this system (the registry on Linux, for example).
    [[nodiscard]] bool is_unavailable() const;
};

// The English text of a Windows system error number, without a line end; "Unknown error." for others.
[[nodiscard]] std::string_view system_error_text(std::uint32_t code);

// An error for a system error number, its message taken from the table.
[[nodiscard]] Error system_error(std::uint32_t code, std::string_view call = {},
                                 const std::filesystem::path& path = {});

// An error with the given code whose message is exactly `message`.
[[nodiscard]] Error error_with_message(std::uint32_t code, std::string message);

// The failure of a facility that this system does not have.
[[nodiscard]] Error unavailable_error(std::string_view call = {});

}  // namespace zorvi::os

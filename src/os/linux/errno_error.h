// errno translated into the Windows system error number of the same failure.
#pragma once

#include <filesystem>
#include <string_view>

#include "os/error.h"

namespace zorvi::os {

[[nodiscard]] std::uint32_t windows_error_of_errno(int error_number);

// The error for errno as it is now, or for the given number.
[[nodiscard]] Error errno_error(std::string_view call, const std::filesystem::path& path = {});
[[nodiscard]] Error errno_error(int error_number, std::string_view call,
                                const std::filesystem::path& path = {});

}  // namespace zorvi::os

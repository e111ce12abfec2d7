// What the desktop program writes about itself under HKEY_CURRENT_USER: its application identity, and for
// starts through the launcher in the release modes, the zorvi: link scheme and the start at sign-in, both of
// which run the launcher. Every failure is silent: the program runs the same without them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvi::shell {

// The key below which the entries lie: "Software" of the current user; tests give a key of their own.
inline constexpr std::string_view user_software_key = "Software";

// The process's identity "Zorvi", and Classes\AppUserModelId\Zorvi with its display name and icon.
void register_application_identity(const std::filesystem::path& icon,
                                   std::string_view software = user_software_key);

// Classes\zorvi opening links with the launcher, and the Run value "Zorvi" (the Run key is never made;
// the value of an earlier installation is removed).
void register_url_scheme_and_autostart(std::string_view launcher_path,
                                       std::string_view software = user_software_key);

}  // namespace zorvi::shell

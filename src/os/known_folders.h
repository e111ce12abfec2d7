// Folders the system names: its own folders, the user's folders and the running program's path. Each call
// asks the system afresh; any thread. Linux has no system folder, Windows folder or shell known folders:
// those calls fail as unavailable, and callers fall back as they would on a Windows failure.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::os {

enum class KnownFolder { desktop, documents, downloads, music, pictures, videos };

// Windows\System32 (the 64-bit one for a 64-bit program).
[[nodiscard]] Result<std::filesystem::path, Error> system_folder();
// The Windows folder.
[[nodiscard]] Result<std::filesystem::path, Error> windows_folder();
// A folder of the current user (Windows shell known folders, no flags, no token).
[[nodiscard]] Result<std::filesystem::path, Error> known_folder(KnownFolder folder);
// The profile folder of the user of this process (Windows GetUserProfileDirectoryW; Linux the password
// database's home folder).
[[nodiscard]] Result<std::filesystem::path, Error> user_profile_folder();
// The system's temporary folder, without a trailing separator (Windows GetTempPath2W or GetTempPathW;
// Linux TMPDIR when set, else /tmp).
[[nodiscard]] Result<std::filesystem::path, Error> temp_folder();
// The process's current folder.
[[nodiscard]] Result<std::filesystem::path, Error> current_folder();
// The full path of the running executable as the system reports it.
[[nodiscard]] Result<std::filesystem::path, Error> executable_path();

}  // namespace zorvi::os

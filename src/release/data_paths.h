// Where the shell and the launcher keep their files, derived from the environment alone so that both
// agree without shared configuration. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "os/environment.h"

namespace zorvi::release {

using os::EnvSnapshot;

// The value, unless it is missing or empty after trimming white space; returned untrimmed.
[[nodiscard]] std::optional<std::string> env_value(const EnvSnapshot& env, std::string_view name);

// <LOCALAPPDATA>\Zorvi\Desktop, else <USERPROFILE or HOME or .>\AppData\Local\Zorvi\Desktop.
[[nodiscard]] std::filesystem::path data_root(const EnvSnapshot& env);
[[nodiscard]] std::filesystem::path stage_two_root(const EnvSnapshot& env);

// The running executable's folder, or <parent>\Resources for a folder ending in Contents\MacOS.
[[nodiscard]] std::filesystem::path resources_dir(const std::filesystem::path& executable_folder);

// <stage-two root>\<sanitised version>.
[[nodiscard]] std::filesystem::path version_folder_path(const std::filesystem::path& stage_two_root,
                                                        std::string_view version);

inline constexpr std::string_view stage_two_executable_name = "Zorvi.exe";
inline constexpr std::string_view ready_file_variable = "ZORVI_DESKTOP_READY_FILE";

}  // namespace zorvi::release

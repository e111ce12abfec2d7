#include "release/data_paths.h"

#include "os/path_text.h"
#include "release/file_names.h"
#include "release/white_space.h"

namespace zorvi::release {

std::optional<std::string> env_value(const EnvSnapshot& env, std::string_view name) {
    auto found = env.find(std::string(name));
    if (found == env.end() || trim_white_space(found->second).empty()) {
        return std::nullopt;
    }
    return found->second;
}

std::filesystem::path data_root(const EnvSnapshot& env) {
    std::filesystem::path base;
    if (auto local = env_value(env, "LOCALAPPDATA")) {
        base = os::path_from_utf8(*local);
    } else {
        auto home = env_value(env, "USERPROFILE");
        if (!home) {
            home = env_value(env, "HOME");
        }
        base = os::path_from_utf8(home.value_or(".")) / "AppData" / "Local";
    }
    return base / "Zorvi" / "Desktop";
}

std::filesystem::path stage_two_root(const EnvSnapshot& env) {
    return data_root(env) / "stage2";
}

std::filesystem::path resources_dir(const std::filesystem::path& executable_folder) {
    std::filesystem::path contents = executable_folder.parent_path();
    if (executable_folder.filename() == "MacOS" && contents.filename() == "Contents") {
        return contents / "Resources";
    }
    return executable_folder;
}

std::filesystem::path version_folder_path(const std::filesystem::path& stage_two_root,
                                          std::string_view version) {
    return stage_two_root / os::path_from_utf8(sanitize_version_dir_name(version));
}

}  // namespace zorvi::release

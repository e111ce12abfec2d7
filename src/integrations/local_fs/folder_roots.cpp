#include "integrations/local_fs/folder_roots.h"

#include <utility>

#include "integrations/conventions.h"
#include "integrations/local_fs/value_text.h"

namespace zorvi::local_fs {
namespace {

struct SpecialFolder {
    std::string_view root;
    os::KnownFolder folder;
    std::string_view fallback;  // the name below the home folder when the system cannot tell
};

constexpr SpecialFolder known_roots[] = {
    {"desktop", os::KnownFolder::desktop, "Desktop"},
    {"documents", os::KnownFolder::documents, "Documents"},
    {"downloads", os::KnownFolder::downloads, "Downloads"},
    {"music", os::KnownFolder::music, "Music"},
    {"pictures", os::KnownFolder::pictures, "Pictures"},
    {"videos", os::KnownFolder::videos, "Videos"},
};

std::string app_data_dir(const Machine& machine) {
    if (auto value = env_var(machine, "APPDATA"))
        return *value;
    return join(machine, {home_dir(machine), "AppData", "Roaming"});
}

// The folder of a root name, or none for a name that is not one.
std::optional<std::string> special_folder(const Machine& machine, std::string_view root) {
    if (root == "home")
        return home_dir(machine);
    if (root == "temp")
        return temp_dir(machine);
    if (root == "appData")
        return app_data_dir(machine);
    if (root == "userData")
        return join(machine, {app_data_dir(machine), "Zorvi"});
    for (const auto& known : known_roots) {
        if (known.root != root)
            continue;
        if (machine.known_folder) {
            if (auto found = machine.known_folder(known.folder); found && !found->empty())
                return *found;
        }
        return join(machine, {home_dir(machine), std::string(known.fallback)});
    }
    return std::nullopt;
}

Json root_update_failure(const JsError& error) {
    Json reply = Json::object();
    reply["code"] = 500;
    reply["message"] = "Error updating temp folder root";
    reply["error"] = error.to_json();
    return reply;
}

}  // namespace

std::optional<std::string> env_var(const Machine& machine, std::string_view name) {
    auto found = machine.environment.find(std::string(name));
    if (found == machine.environment.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

std::string home_dir(const Machine& machine) {
    if (auto home = env_var(machine, "HOME"))
        return *home;
    if (auto profile = env_var(machine, "USERPROFILE"))
        return *profile;
    if (machine.profile_folder) {
        if (auto profile = machine.profile_folder())
            return *profile;
    }
    return {};
}

std::string temp_dir(const Machine& machine) {
    std::string path;
    if (machine.flavour == os::PathFlavour::windows) {
        if (auto temp = env_var(machine, "TEMP"))
            path = *temp;
        else if (auto tmp = env_var(machine, "TMP"))
            path = *tmp;
        else if (auto root = env_var(machine, "SystemRoot"))
            path = *root + "\\temp";
        else if (auto windir = env_var(machine, "windir"))
            path = *windir + "\\temp";
        else
            path = "\\temp";
        // Only a backslash goes, as in Node: TEMP=C:/ stays C:/, which still names the drive's root.
        if (path.size() > 1 && path.back() == '\\' && !path.ends_with(":\\"))
            path.pop_back();
        return path;
    }
    if (auto value = env_var(machine, "TMPDIR"))
        path = *value;
    else if (auto tmp = env_var(machine, "TMP"))
        path = *tmp;
    else if (auto temp = env_var(machine, "TEMP"))
        path = *temp;
    else
        path = "/tmp";
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string resolve_local_path(const Machine& machine, std::string_view path) {
    std::optional<std::string> current = machine.current_folder ? machine.current_folder() : std::nullopt;
    const std::string fallback = machine.flavour == os::PathFlavour::windows ? "\\" : "/";
    return os::resolve_path(path, current ? *current : fallback, machine.flavour);
}

std::string join(const Machine& machine, const std::vector<std::string>& parts) {
    return os::path_join(parts, machine.flavour);
}

Result<std::vector<std::string>, JsError> staging_folders(const LocalFs& state, const Json* folder) {
    const Machine& machine = state.machine();
    const std::string name(staging_folder_name);
    if (integrations::json_truthy(folder)) {
        if (!folder->is_string())
            return fail(invalid_arg_type_error("path", "of type string", folder));
        return std::vector<std::string>{join(machine, {folder->get<std::string>(), name})};
    }
    const std::optional<Json> stored = state.current_root();
    std::string root;
    if (!stored || stored->is_null())
        root = temp_dir(machine);
    else if (stored->is_string())
        root = stored->get<std::string>();
    else
        return fail(invalid_arg_type_error("path", "of type string", &*stored));
    std::vector<std::string> folders{join(machine, {root, name})};
    if (root != state.attachment_root())
        folders.push_back(join(machine, {state.attachment_root(), name}));
    return folders;
}

Json update_temp_folder_root(const LocalFs& state, const Json* updated_root) {
    if (updated_root == nullptr || updated_root->is_null()) {
        const std::string what = updated_root == nullptr ? "undefined" : "null";
        return root_update_failure(
            JsError{"Cannot destructure property 'root' of 'updatedRoot' as it is " + what + ".",
                    std::nullopt, "TypeError"});
    }
    const Json* root =
        integrations::js_get_optional(updated_root->is_object() ? updated_root : nullptr, "root");
    const Json* absolute =
        integrations::js_get_optional(updated_root->is_object() ? updated_root : nullptr, "absolute");
    if (integrations::json_truthy(absolute)) {
        state.set_current_root(root ? std::optional<Json>(*root) : std::nullopt);
        return Json{{"code", 200}};
    }
    std::optional<std::string> folder;
    if (root != nullptr && root->is_string())
        folder = special_folder(state.machine(), root->get<std::string>());
    if (!folder)
        return root_update_failure(plain_error("Failed to get '" + value_text(root) + "' path"));
    state.set_current_root(Json(std::move(*folder)));
    return Json{{"code", 200}};
}

}  // namespace zorvi::local_fs

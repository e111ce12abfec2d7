// Removing staged files: delete by name, clearTemp and clearStale. Links and subfolders in a staging
// folder are never entered or removed.
#include <cmath>
#include <utility>

#include "integrations/conventions.h"
#include "integrations/local_fs/actions.h"
#include "integrations/local_fs/folder_roots.h"
#include "integrations/local_fs/node_files.h"
#include "js/time_value.h"
#include "os/file_system.h"
#include "os/path_text.h"

namespace zorvi::local_fs {
namespace {

enum class FolderState { absent, present };

// Whether the staging folder is there. Only a path that does not exist is absent: a folder that cannot be
// looked at fails, so that a clean-up never answers "nothing there" while files stay on disk.
Result<FolderState, JsError> staging_folder_state(const std::string& folder) {
    auto info = stat_path(folder);
    if (info)
        return FolderState::present;
    const auto code = io_error_code(info.error());
    if (code == "ENOENT" || code == "ENOTDIR")
        return FolderState::absent;
    return fail(node_fs_error(info.error(), "stat", folder));
}

// Lists a present staging folder; none when it is absent.
Result<std::optional<std::vector<std::string>>, JsError> list_staging_folder(const std::string& folder) {
    auto state = staging_folder_state(folder);
    if (!state)
        return fail(state.error());
    if (*state == FolderState::absent)
        return std::optional<std::vector<std::string>>();
    auto names = read_dir_node(folder);
    if (!names)
        return fail(names.error());
    return std::optional<std::vector<std::string>>(std::move(*names));
}

// The entry as the clean-up sees it: left alone (a folder or a link), or a file to remove.
Result<std::optional<os::FileInfo>, JsError> removable_entry(const std::string& path) {
    auto info = os::link_info(os::path_from_utf8(path));
    if (!info)
        return fail(node_fs_error(info.error(), "stat", path));
    if (info->is_link || info->kind == os::FileKind::folder)
        return std::optional<os::FileInfo>();
    return std::optional<os::FileInfo>(*info);
}

Result<void, JsError> remove_staged(const std::string& path) {
    if (auto removed = os::remove_file(os::path_from_utf8(path)); !removed)
        return fail(node_fs_error(removed.error(), "unlink", path));
    return {};
}

double write_time_ms(os::FileTime time) {
    return static_cast<double>(time - os::unix_epoch_file_time) / 10'000.0;
}

}  // namespace

ActionResult delete_file(const Call& call) {
    auto name = read_member(call.options, "fileName");
    if (!name)
        return fail(name.error());
    if (!call.disk)
        return fs_result(200, "OK");
    auto folders = staging_folders(call.state, call.folder);
    if (!folders)
        return fail(folders.error());
    std::optional<Json> first_error;
    bool searched = false;
    for (const auto& folder : *folders) {
        auto names = list_staging_folder(folder);
        if (!names) {
            log_failure("delete: could not read a staging folder", names.error());
            if (!first_error)
                first_error = fs_result(500, "Unknown error", names.error().to_json());
            continue;
        }
        if (!*names)
            continue;
        searched = true;
        if (*name == nullptr || !(*name)->is_string())
            continue;
        const auto& wanted = (*name)->get_ref<const std::string&>();
        for (const auto& entry : **names) {
            if (entry != wanted)
                continue;
            auto removed = remove_staged(join(call.state.machine(), {folder, entry}));
            if (removed)
                return fs_result(200, "OK");
            log_failure("delete: could not delete a file", removed.error());
            if (!first_error)
                first_error = fs_result(500, "Unknown error", removed.error().to_json());
            break;
        }
    }
    if (first_error)
        return std::move(*first_error);
    return searched ? fs_result(404, "File not found") : fs_result(200, "OK");
}

ActionResult clear_temp(const Call& call) {
    if (!call.disk)
        return fs_result(200, "OK");
    auto folders = staging_folders(call.state, call.folder);
    if (!folders)
        return fail(folders.error());
    std::optional<Json> first_error;
    std::uint64_t deleted = 0;
    for (const auto& folder : *folders) {
        auto names = list_staging_folder(folder);
        if (!names) {
            log_failure("clearTemp: could not read a staging folder", names.error());
            if (!first_error)
                first_error = fs_result(500, "Error reading attachments folder", names.error().to_json());
            continue;
        }
        if (!*names)
            continue;
        for (const auto& entry : **names) {
            const std::string path = join(call.state.machine(), {folder, entry});
            auto removable = removable_entry(path);
            Result<void, JsError> removed;
            if (!removable)
                removed = fail(removable.error());
            else if (!*removable)
                continue;
            else
                removed = remove_staged(path);
            if (!removed) {
                log_failure("clearTemp: could not delete a file", removed.error());
                if (!first_error)
                    first_error = fs_result(500, "Error deleting old attachments", removed.error().to_json());
                continue;
            }
            ++deleted;
        }
    }
    if (first_error)
        return std::move(*first_error);
    return fs_result(200, "OK", Json{{"deleted", deleted}});
}

ActionResult clear_stale(const Call& call) {
    if (!call.disk)
        return fs_result(200, "OK", Json{{"deleted", 0}});
    const Json* max_age = call.options != nullptr && call.options->is_object()
                              ? integrations::js_get_optional(call.options, "maxAgeMs")
                              : nullptr;
    if (max_age == nullptr || !max_age->is_number() || !std::isfinite(max_age->get<double>()) ||
        max_age->get<double>() < 0)
        return fs_result(400, "maxAgeMs must be a non-negative number");
    const double cutoff = js::date_now_ms() - max_age->get<double>();
    auto folders = staging_folders(call.state, call.folder);
    if (!folders)
        return fail(folders.error());
    std::uint64_t deleted = 0, scanned = 0;
    for (const auto& folder : *folders) {
        auto names = list_staging_folder(folder);
        if (!names) {
            log_failure("clearStale: could not read a staging folder", names.error());
            return fs_result(500, "Error reading attachments folder", names.error().to_json());
        }
        if (!*names)
            continue;
        scanned += (*names)->size();
        for (const auto& entry : **names) {
            const std::string path = join(call.state.machine(), {folder, entry});
            auto removable = removable_entry(path);
            if (removable && (!*removable || write_time_ms((*removable)->write_time) >= cutoff))
                continue;
            auto removed = removable ? remove_staged(path) : Result<void, JsError>(fail(removable.error()));
            if (!removed) {
                log_line("clearStale: skipped a file " + std::string(removed.error().code_or_unknown()));
                continue;
            }
            ++deleted;
        }
    }
    return fs_result(200, "OK", Json{{"deleted", deleted}, {"scanned", scanned}});
}

}  // namespace zorvi::local_fs

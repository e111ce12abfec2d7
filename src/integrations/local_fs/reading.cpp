// Looking at files without changing them: readFileLocal, convertBase64 and checkIfFolderExist.
#include <utility>

#include "base/base64.h"
#include "integrations/conventions.h"
#include "integrations/local_fs/actions.h"
#include "integrations/local_fs/folder_roots.h"
#include "integrations/local_fs/media_types.h"
#include "integrations/local_fs/node_files.h"
#include "integrations/local_fs/tiff_pages.h"

namespace zorvi::local_fs {
namespace {

constexpr std::string_view path_expectation = "of type string or an instance of Buffer or URL";
constexpr std::string_view host_stopped = "The desktop integration host stopped.";

// options.path: the path text, a reply for a missing path, or the type error.
Result<std::string, ActionResult> read_path(const Call& call, std::string_view missing_message) {
    auto path = read_member(call.options, "path");
    if (!path)
        return fail(ActionResult(fail(path.error())));
    if (!integrations::json_truthy(*path))
        return fail(ActionResult(fs_result(400, missing_message)));
    if (!(*path)->is_string())
        return fail(ActionResult(fail(invalid_arg_type_error("path", path_expectation, *path))));
    return (*path)->get<std::string>();
}

}  // namespace

ActionResult read_file_local(const Call& call) {
    auto path = read_path(call, "Missing filePath");
    if (!path)
        return std::move(path.error());
    auto bytes = read_file_node(*path, max_file_bytes);
    if (!bytes) {
        log_failure("readFileLocal: could not read a file", bytes.error());
        return fs_result(500, "Unknown error", bytes.error().to_json());
    }
    const std::string name = os::base_name(*path, call.state.machine().flavour);
    const std::string_view media_type = media_type_of_name(name);
    std::optional<std::uint32_t> pages;
    if (media_type == "image/tiff") {
        auto counted = tiff_page_count(*bytes);
        if (!counted) {
            log_line("readFileLocal: could not count the pages of a TIFF (" +
                     std::string(tiff_error_name(counted.error())) + ")");
            return fail(plain_error(std::string(host_stopped)));
        }
        pages = *counted;
    }
    Json data = Json::object();
    data["data"] = Json{{"type", "Buffer"}, {"base64", base64::encode(*bytes)}};
    bytes->clear();
    bytes->shrink_to_fit();
    data["mimeType"] = media_type;
    data["fileName"] = name;
    if (pages)
        data["pageCount"] = *pages;
    return fs_result(200, "OK", std::move(data));
}

ActionResult convert_base64(const Call& call) {
    auto path = read_path(call, "Missing path");
    if (!path)
        return std::move(path.error());
    auto bytes = read_file_node(*path, max_file_bytes);
    if (!bytes) {
        log_failure("convertBase64: could not read a file", bytes.error());
        return fs_result(500, "Unknown error", bytes.error().to_json());
    }
    Json data = Json::object();
    data["data"] = base64::encode(*bytes);
    return fs_result(200, "OK", std::move(data));
}

ActionResult check_if_folder_exist(const Call& call) {
    auto path = read_path(call, "Missing path");
    if (!path)
        return std::move(path.error());
    auto info = stat_path(*path);
    if (!info) {
        if (io_error_code(info.error()) == "ENOENT")
            return fs_result(404, "Folder does not exist", Json{{"message", "Folder does not exist"}});
        const auto error = node_fs_error(info.error(), "stat", *path);
        log_failure("checkIfFolderExist: could not read a folder", error);
        return fs_result(500, "Unknown error", error.to_json());
    }
    if (info->kind != os::FileKind::folder)
        return fs_result(400, "Path is not a directory", Json{{"message", "Path is not a directory"}});
    return fs_result(200, "OK", Json{{"exists", true}});
}

}  // namespace zorvi::local_fs

#include "integrations/local_fs/node_files.h"

#include "os/path_text.h"

namespace zorvi::local_fs {

bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

Result<os::FileInfo, os::Error> stat_path(std::string_view path) {
    if (holds_nul(path))
        return fail(os::system_error(os::win_error::invalid_parameter, "stat"));
    return os::file_info(os::path_from_utf8(path));
}

Result<std::string, JsError> read_file_node(std::string_view path, std::uint64_t limit) {
    if (holds_nul(path))
        return fail(node_fs_error_of_code("EINVAL", "open", path));
    const auto native = os::path_from_utf8(path);
    if (auto info = os::file_info(native)) {
        if (info->kind == os::FileKind::folder)
            return fail(JsError{"EISDIR: illegal operation on a directory, read", "EISDIR", "Error"});
        if (info->kind != os::FileKind::file)
            return fail(node_fs_error_of_code("EINVAL", "open", path));
        if (info->size > limit)
            return fail(node_fs_error_of_code("ENOMEM", "open", path));
    }
    auto bytes = os::read_file(native, limit);
    if (!bytes) {
        if (bytes.error().code == os::win_error::file_too_large)
            return fail(node_fs_error_of_code("ENOMEM", "open", path));
        if (auto info = os::file_info(native); info && info->kind == os::FileKind::folder)
            return fail(JsError{"EISDIR: illegal operation on a directory, read", "EISDIR", "Error"});
        return fail(node_fs_error(bytes.error(), "open", path));
    }
    return std::move(*bytes);
}

Result<std::vector<std::string>, JsError> read_dir_node(std::string_view path) {
    if (holds_nul(path))
        return fail(node_fs_error_of_code("EINVAL", "scandir", path));
    auto entries = os::list_folder(os::path_from_utf8(path));
    if (!entries)
        return fail(node_fs_error(entries.error(), "scandir", path));
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const auto& entry : *entries)
        names.push_back(os::path_to_utf8(entry.name));
    return names;
}

}  // namespace zorvi::local_fs

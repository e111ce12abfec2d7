/*
 * Holds the rules that turn a path and a change kind into the item sent to the page. A caller
 * takes the size from changed_file_size() and passes it to file_change(), which leaves the field
 * out when there is none. relative_components() stands apart and answers whether a path lies under
 * a base folder, and where.
 */
#include "integrations/file_watcher/change_item.h"

#include <array>

#include "base/text_case.h"
#include "integrations/local_fs/js_error.h"
#include "os/path_rules.h"

namespace zorvi::file_watcher {
namespace {

constexpr std::array<std::string_view, 17> tracked_extensions = {
    "pdf",  "docx", "doc", "odt", "xlsx", "rtf",  "tiff", "tif", "png",
    "jpeg", "jpg",  "gif", "bmp", "ico",  "html", "htm",  "txt",
};

}  // namespace

std::string_view change_kind_text(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::create:
            return "create";
        case ChangeKind::update:
            return "update";
        case ChangeKind::remove:
            return "delete";
    }
    return "update";
}

// Without a full stop the whole path is compared, so "TXT" is tracked. A stop in a folder name
// does no harm: "C:\a.pdf\b" gives "pdf\b", which matches nothing.
bool is_tracked_document(std::string_view path) {
    const auto dot = path.rfind('.');
    const std::string extension =
        text_case::to_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (const auto tracked : tracked_extensions) {
        if (tracked == extension)
            return true;
    }
    return false;
}

std::optional<std::uint64_t> changed_file_size(const FileAccess& files, std::string_view path,
                                               ChangeKind kind) {
    // Decided from the name and kind first, so that removals and untracked files cost no disk
    // access.
    if (kind == ChangeKind::remove || !is_tracked_document(path))
        return std::nullopt;
    auto status = files.stat(path);
    if (!status) {
        local_fs::log_line("Error getting the size of a watched file: " +
                           std::string(local_fs::io_error_code(status.error())));
        return std::nullopt;
    }
    if (!status->is_file)
        return std::nullopt;
    return status->size;
}

std::optional<std::vector<std::string>> relative_components(std::string_view base, std::string_view path,
                                                            std::string_view current_folder,
                                                            os::PathFlavour flavour) {
    const auto base_parts = os::path_components(os::resolve_path(base, current_folder, flavour), flavour);
    auto path_parts = os::path_components(os::resolve_path(path, current_folder, flavour), flavour);
    // The count check also keeps the loop below within path_parts.
    if (!os::same_text_ignoring_case(base_parts.device, path_parts.device) ||
        path_parts.segments.size() < base_parts.segments.size())
        return std::nullopt;
    for (std::size_t i = 0; i < base_parts.segments.size(); ++i) {
        // Whole components are compared, not text prefixes, so C:\Docs2 is not under C:\Docs. A
        // path equal to the base passes and gives an empty list, which differs from none.
        if (!os::same_text_ignoring_case(base_parts.segments[i], path_parts.segments[i]))
            return std::nullopt;
    }
    path_parts.segments.erase(
        path_parts.segments.begin(),
        path_parts.segments.begin() + static_cast<std::ptrdiff_t>(base_parts.segments.size()));
    return std::move(path_parts.segments);
}

Json file_change(std::string_view path, ChangeKind kind, std::optional<std::uint64_t> size) {
    Json item = Json::object();
    item["path"] = path;
    item["type"] = change_kind_text(kind);
    // Tests for presence, not value: an empty file still reports size 0.
    if (size)
        item["size"] = *size;
    return item;
}

}  // namespace zorvi::file_watcher

// The change item that the page receives for every changed file, whatever found the change (live
// watching, the comparison with a snapshot, a manual scan), and the rules that fill it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "integrations/file_watcher/file_access.h"
#include "os/path_rules.h"

namespace zorvi::file_watcher {

enum class ChangeKind { create, update, remove };

[[nodiscard]] std::string_view change_kind_text(ChangeKind kind);

// Whether the text after the path's last full stop, lower-cased, is one of the document types the page
// tracks (pdf, docx, doc, odt, xlsx, rtf, tiff, tif, png, jpeg, jpg, gif, bmp, ico, html, htm, txt).
[[nodiscard]] bool is_tracked_document(std::string_view path);

// The size to report: none for a removal, for an untracked name, for what is not a file, and when the
// status cannot be read (which writes a line to standard error).
[[nodiscard]] std::optional<std::uint64_t> changed_file_size(const FileAccess& files, std::string_view path,
                                                             ChangeKind kind);

// The components of `path` below `base`, both resolved against `current_folder`; roots and components
// compared without regard to case and returned as written. None when the path is not under the base.
[[nodiscard]] std::optional<std::vector<std::string>> relative_components(
    std::string_view base, std::string_view path, std::string_view current_folder,
    os::PathFlavour flavour = os::native_path_flavour());

// {path, type[, size]}.
[[nodiscard]] Json file_change(std::string_view path, ChangeKind kind, std::optional<std::uint64_t> size);

}  // namespace zorvi::file_watcher

// The manual scan: the tracked documents anywhere below a folder that were written or created after a
// cut-off, and the cut-off read from the page's value by JavaScript's date conversion. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/file_watcher/file_access.h"
#include "integrations/local_fs/js_error.h"
#include "os/path_rules.h"

namespace zorvi::file_watcher {

// The cut-off in milliseconds since 1970 that the page's value stands for; none when it stands for none.
// `value` is null for a missing value.
[[nodiscard]] std::optional<double> cutoff_ms(const Json* value);

// Walks the tree below `folder` depth first, in listing order, and gives {path, size} for each tracked
// document whose write or creation time rounds to a millisecond after `cutoff`. Subfolders that cannot be
// read for want of access (or that vanished) are skipped with a line on standard error; links to folders
// are followed, but never into a folder already on the way from `folder`.
[[nodiscard]] Result<Json, local_fs::JsError> manual_scan(const FileAccess& files, const std::string& folder,
                                                          double cutoff, os::PathFlavour flavour);

}  // namespace zorvi::file_watcher

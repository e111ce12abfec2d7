// Folder snapshots: the scan of a folder tree, the snapshot file that records it, reading that file back,
// and the comparison of a fresh scan with it. Blocking where it touches the disk; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "integrations/file_watcher/change_item.h"
#include "os/error.h"

namespace zorvi::file_watcher {

struct SnapshotEntry {
    // Last-write time in the system's 100 ns file-time ticks; none only in an entry read back from a file.
    std::optional<std::uint64_t> time;
    bool is_folder = false;

    friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

// Path text to entry, ordered by the bytes of the path.
using ScanMap = std::map<std::string, SnapshotEntry>;
using ChangeMap = std::map<std::string, ChangeKind>;

// Every entry below `root` (not the root itself), found by listing each folder once. A folder that cannot be
// listed is left out with everything below it; links to folders are followed, but never into a folder that
// is already on the way from the root. Fails only when the root cannot be listed. `separator` joins the
// parts; a folder text ending in one gets a second (a drive root).
[[nodiscard]] Result<ScanMap, std::string> scan_tree(const std::string& root, char separator);

// The count line, then one "<length><path><time> <0|1>" line per entry.
[[nodiscard]] std::string snapshot_text(const ScanMap& map);

// The entries of a snapshot file; reading stops quietly at the first malformed record.
[[nodiscard]] ScanMap read_snapshot(std::string_view bytes);

// What changed from the snapshot to the scan: new paths are creates, vanished ones deletes, files whose
// time differs updates. Folders are never updated.
[[nodiscard]] ChangeMap compare_with_snapshot(const ScanMap& snapshot, const ScanMap& scan);

// The code that the snapshot actions report for a failed read or write of a snapshot file.
[[nodiscard]] std::string_view snapshot_error_code(const os::Error& error);

// Writes the failure line and gives {500, "Watched folder snapshot failed", {operation, errorCode}}.
[[nodiscard]] Json log_snapshot_failure(std::string_view operation, std::string_view code);

}  // namespace zorvi::file_watcher

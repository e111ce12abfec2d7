// The "fileWatcher" channel: live watching of folders, stored snapshots of a folder tree and the changes
// since the last one, a manual scan for recently changed documents, and a stored last-synced time per
// folder. Snapshot and last-synced files live under <home>/.zorvi/docs, named by the MD5 of the folder
// text exactly as the page sent it.
//
// One FileWatcher lives for the run, shared by the channel handler and the shutdown hook; its operations
// may be called from any thread at once and block while they work on the disk.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "integrations/desktop_host.h"
#include "integrations/file_watcher/file_access.h"
#include "integrations/file_watcher/watching.h"
#include "integrations/handler_result.h"
#include "integrations/local_fs/js_error.h"

namespace zorvi::integrations {
class Router;
}

namespace zorvi::file_watcher {

struct FileWatcherConfig {
    std::string snapshots_dir;
    std::string last_synced_dir;
    std::shared_ptr<integrations::DesktopHost> host;
    std::shared_ptr<const FileAccess> files;
    std::shared_ptr<WatcherFactory> watchers;
    // The process's current folder, against which relative folder texts are resolved.
    std::function<std::string()> current_folder;
    WatchTiming timing;
};

class FileWatcher {
  public:
    explicit FileWatcher(FileWatcherConfig config);

    [[nodiscard]] integrations::HandlerResult handle(const integrations::Args& args);
    // Stops every live watcher.
    void stop_watchers();

  private:
    [[nodiscard]] Json save_snapshot(const Json* options, const Json* folder_path);
    [[nodiscard]] Json changes_since_last_opened(const Json* folder_path);
    [[nodiscard]] Json manual_scan_action(const Json* options, const Json* folder_path);
    [[nodiscard]] Json save_last_synced_time(const Json* options, const Json* folder_path);
    [[nodiscard]] Json last_synced_time(const Json* folder_path);
    [[nodiscard]] std::shared_ptr<std::mutex> snapshot_lock(const Json* folder_path);
    [[nodiscard]] std::string current_folder() const;

    FileWatcherConfig config_;
    Watching watching_;
    std::mutex snapshot_locks_mutex_;
    std::map<std::string, std::shared_ptr<std::mutex>> snapshot_locks_;
};

// The key of a folder text: the lower-case hexadecimal MD5 of its UTF-8 bytes. Anything but a text fails
// with the TypeError of Node's hash functions.
[[nodiscard]] Result<std::string, local_fs::JsError> folder_key(const Json* folder_path);

// The module of this run, storing under `home`, delivering through `host`.
[[nodiscard]] std::shared_ptr<FileWatcher> build_file_watcher(
    const std::string& home, std::shared_ptr<integrations::DesktopHost> host);

// Registers the "fileWatcher" channel and, right after it, the hook that stops the watchers at exit.
void register_file_watcher(integrations::Router& router, std::shared_ptr<FileWatcher> watcher);

}  // namespace zorvi::file_watcher
